#!/usr/bin/env bash
# The cross toolchain of the ARM64 build (aarch64-w64-mingw32): Debian's
# clang 14, lld 16 and LLVM tools, and the MinGW-w64 run time for aarch64, which
# Debian does not package: it is built here from Debian's own mingw-w64
# source package (the one the x86 builds' headers and libraries come from)
# into a cache folder outside the clone, once per source version.
#
#   arm64-toolchain.sh           builds the run time when it is missing or
#                                stale and prints its folder (set-up:
#                                scripts/install-deps.sh runs it, and
#                                installs what it needs first)
#   arm64-toolchain.sh --path    prints the folder of the current run time
#                                and builds nothing (fails when there is none)
#
# The cache folder, HDW_ARM64_MINGW (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/executehdw/arm64-mingw), holds:
#
#   <version>/                 the run time of one source version, a sysroot:
#     aarch64-w64-mingw32/include      the MinGW-w64 headers
#     aarch64-w64-mingw32/include/c++  the C++ library's headers, linked from
#                                      the x86-64 MinGW-w64 g++ (header-only
#                                      parts serve; nothing of it links)
#     aarch64-w64-mingw32/lib          the CRT's start-up objects (crt2.o,
#                                      dllcrt2.o), libmingw32, libmingwex,
#                                      libmsvcrt, the system DLLs' import
#                                      libraries, and the stand-ins below
#     bin/aarch64-w64-mingw32-*        clang, clang++ and llvm-windres with
#                                      the target, the sysroot and lld 16
#     .recipe                          how the CRT was built: a run time of
#                                      another recipe is stale and rebuilt
#   current -> <version>       the one cmake/clang-aarch64.cmake takes
#   apt/                       the apt the source package comes through: the
#                              machine's sources as deb-src lines, its own
#                              lists and downloads (nothing in /etc/apt)
#   lock                       held while the run time is checked or built
#
# Neither the C++ run time (libstdc++), GCC's (libgcc) nor compiler-rt is
# built: the module needs none of them (no exceptions, no RTTI, nothing that
# allocates through the C++ library). Their archives are there as stand-ins,
# empty but one, so that the compiler driver's link lines (-static,
# -static-libgcc, -static-libstdc++ or none) stay as they are; code that does
# need them fails to link, naming what is missing. The one function of them
# that code here needs on aarch64 is __chkstk, which every frame over 4 KiB
# calls and the CRT's own libmingwex calls without defining it: libgcc.a
# holds it (stack_probe).
#
# Safe to run again and from several builds at once: it runs under a lock,
# a second run finds the first's result, and a file in use is only ever
# replaced whole.
set -euo pipefail

readonly triple=aarch64-w64-mingw32
readonly source_package=mingw-w64
# Raised whenever the way the CRT is built changes: a run time built by
# another recipe is rebuilt.
readonly recipe_version=2
readonly cache_root="${HDW_ARM64_MINGW:-${XDG_CACHE_HOME:-$HOME/.cache}/executehdw/arm64-mingw}"

# lld 16 links: lld 14 writes an export directory with ordinal base 0 and
# an empty slot 0 before the module's export @1. What the script needs of the
# machine: scripts/install-deps.sh installs it.
readonly linker=lld-16
readonly needed_commands=(clang ld.lld-16 llvm-ar llvm-dlltool llvm-readobj
  make dpkg-source)

source "$(dirname "${BASH_SOURCE[0]}")/apt.sh"

say() { echo "arm64-toolchain: $*" >&2; }

if [ "${1:-}" = --path ]; then
  [ -f "$cache_root/current/.recipe" ] || {
    say "no run time in $cache_root (scripts/install-deps.sh makes it)"
    exit 1
  }
  realpath "$cache_root/current"
  exit 0
fi
[ $# -eq 0 ] || { echo "usage: $0 [--path]" >&2; exit 2; }

started=$(date +%s.%N)

check_commands() {
  local command missing=()
  for command in "${needed_commands[@]}"; do
    command -v "$command" >/dev/null || missing+=("$command")
  done
  [ ${#missing[@]} -eq 0 ] ||
    { say "missing ${missing[*]}: run scripts/install-deps.sh"; exit 1; }
}

# The newest version of the source package that apt can fetch.
source_version() {
  apt-cache "${hdw_apt[@]}" showsrc "$source_package" 2>/dev/null |
    sed -n 's/^Version: //p' | sort -V | tail -n 1
}

# The C++ library's headers of the x86-64 MinGW-w64 g++, the newest
# version's (of the posix-threads one where both are installed).
libstdcxx_headers() {
  local dirs
  dirs="$(printf '%s\n' /usr/lib/gcc/x86_64-w64-mingw32/*/include/c++ | sort -V)"
  grep -- '-posix/' <<<"$dirs" | tail -n 1 | grep . || tail -n 1 <<<"$dirs"
}

# What the CRT is built from and with.
recipe() {
  echo "recipe $recipe_version"
  echo "source $source_package $1"
  clang --version | head -n 1
  ld.lld --version | head -n 1
}

# __chkstk for aarch64, as Windows defines it: the size to probe arrives in
# x15 in units of 16 bytes, and every page of it below the stack pointer is
# touched, top down, so that the guard page moves down one page at a time.
# Only x16, x17 (the scratch registers of a call) and the flags change.
stack_probe() {
  cat <<'EOF'
        .text
        .p2align 2
        .globl  __chkstk
__chkstk:
        lsl     x16, x15, #4
        mov     x17, sp
1:
        sub     x17, x17, #4096
        subs    x16, x16, #4096
        ldr     xzr, [x17]
        b.gt    1b
        ret
EOF
}

# Puts FILE in place of TARGET unless TARGET already has the same bytes; the
# rename replaces it whole, under a link that may be reading it.
replace_if_changed() {
  local file=$1 target=$2
  if cmp -s "$file" "$target"; then
    rm -f "$file"
  else
    mv -f "$file" "$target"
  fi
}

build_crt() {
  local version=$1 dest=$2 work=$3 jobs src
  jobs=$(nproc)
  rm -rf "$work" "$dest"
  mkdir -p "$work" "$dest/$triple/lib"
  say "fetching the $source_package $version source package"
  (cd "$work" && apt-get "${hdw_apt[@]}" source -q "$source_package=$version" \
    >source.log 2>&1) || {
    cat "$work/source.log" >&2
    return 1
  }
  src="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$source_package-*" | head -n 1)"
  [ -d "$src/mingw-w64-crt" ] || { say "no mingw-w64-crt in $src"; return 1; }

  local cc="clang --target=$triple --sysroot=$dest"
  # The debug information names the source, build and sysroot folders by
  # fixed names, not by this cache's path: the CRT's start-up code is linked
  # into the module, whose symbols file (and so the module's debug link and
  # build id) must not depend on where the cache is.
  local flags="-g -O2 -ffile-prefix-map=$work=mingw-w64-build -ffile-prefix-map=$dest=arm64-mingw"
  local tools=(CC="$cc" CXX="clang++ --target=$triple --sysroot=$dest"
               CFLAGS="$flags" CXXFLAGS="$flags" CCASFLAGS="$flags"
               AR=llvm-ar RANLIB=llvm-ranlib DLLTOOL=llvm-dlltool
               AS="$cc" NM=llvm-nm STRIP=llvm-strip)
  # The CRT of the x86 builds' Debian packages: msvcrt.dll, not the UCRT.
  local common=(--host="$triple" --prefix="$dest/$triple"
                --with-default-msvcrt=msvcrt)

  say "installing the headers"
  mkdir -p "$work/headers"
  (cd "$work/headers" &&
    "$src/mingw-w64-headers/configure" "${common[@]}" >configure.log 2>&1 &&
    make install >install.log 2>&1) || {
    cat "$work/headers/"*.log >&2
    return 1
  }

  say "building the CRT and the import libraries ($jobs jobs)"
  mkdir -p "$work/crt"
  (cd "$work/crt" &&
    "$src/mingw-w64-crt/configure" "${common[@]}" \
      --disable-lib32 --disable-lib64 --enable-libarm64 \
      "${tools[@]}" >configure.log 2>&1) || {
    cat "$work/crt/configure.log" >&2
    return 1
  }
  (cd "$work/crt" && nice -n 15 make -j"$jobs" >make.log 2>&1 &&
    make install >install.log 2>&1) || {
    tail -n 60 "$work/crt/make.log" >&2
    return 1
  }
}

# clang looks for the C++ library's headers in <sysroot>/<triple>/include/c++
# and for the target's own (bits/c++config.h) in a folder named after the
# target below that: links to the x86-64 g++'s headers, its
# x86_64-w64-mingw32 folder under this target's name.
link_libstdcxx_headers() {
  local from=$1 to=$2 entry name
  mkdir -p "$to"
  for entry in "$from"/*; do
    name="${entry##*/}"
    [ "$name" = x86_64-w64-mingw32 ] && name=$triple
    [ "$(readlink "$to/$name" 2>/dev/null)" = "$entry" ] || ln -sfn "$entry" "$to/$name"
  done
}

# A compiler wrapper: the tool with the target, the sysroot and the linker
# filled in.
write_wrapper() {
  local dest=$1 name=$2 file
  shift 2
  file="$(mktemp "$dest/bin/.$name.XXXXXX")"
  cat >"$file" <<EOF
#!/bin/sh
# $triple-$name: made by scripts/arm64-toolchain.sh.
exec $* "\$@"
EOF
  chmod 755 "$file"
  replace_if_changed "$file" "$dest/bin/$triple-$name"
}

# What completes the CRT: the stand-ins of the GCC and C++ run times, the
# C++ headers and the wrappers. Cheap, so made on every run (and put in
# place only where they changed), following this machine's tools.
complete_runtime() {
  local dest=$1 lib=$1/$triple/lib work windres archive
  work="$(mktemp -d "$dest/.complete.XXXXXX")"
  stack_probe >"$work/chkstk.S"
  clang --target=$triple -c -o "$work/chkstk.o" "$work/chkstk.S"
  # llvm-ar writes no time stamps: the same members give the same bytes.
  llvm-ar rcsD "$work/libgcc.a" "$work/chkstk.o"
  for archive in libgcc_eh.a libgcc_s.a libstdc++.a; do
    llvm-ar rcsD "$work/$archive"
  done
  for archive in libgcc.a libgcc_eh.a libgcc_s.a libstdc++.a; do
    replace_if_changed "$work/$archive" "$lib/$archive"
  done
  rm -rf "$work"
  link_libstdcxx_headers "$(libstdcxx_headers)" "$dest/$triple/include/c++"

  windres="$(command -v llvm-windres || command -v llvm-windres-14)"
  mkdir -p "$dest/bin"
  write_wrapper "$dest" clang clang "--target=$triple" "--sysroot=$dest" -fuse-ld=$linker
  write_wrapper "$dest" clang++ clang++ "--target=$triple" "--sysroot=$dest" -fuse-ld=$linker
  write_wrapper "$dest" windres "$windres" "--target=$triple" \
    "--preprocessor-arg=--sysroot=$dest"
}

# A C program with a frame over 4 KiB and a C++ program, linked the ways the
# project links, must come out as ARM64 images.
check_runtime() {
  local dest=$1 work=$2 exe
  cat >"$work/probe.c" <<'EOF'
#include <stdio.h>
#include <windows.h>
int main(void) {
  volatile char big[8192];
  big[0] = 0;
  printf("%d %lu\n", big[0], GetCurrentProcessId());
  return 0;
}
EOF
  cat >"$work/probe.cpp" <<'EOF'
#include <windows.h>
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
int main() {
  std::array<char, 4> bytes{};
  std::optional<std::string_view> text("ab");
  std::copy(text->begin(), text->end(), bytes.begin());
  return MessageBeep(0) ? bytes[0] : 0;
}
EOF
  "$dest/bin/$triple-clang" -O2 -static -o "$work/probe-c.exe" "$work/probe.c"
  "$dest/bin/$triple-clang++" -std=c++17 -O2 -fno-exceptions -fno-rtti \
    -o "$work/probe-cpp.exe" "$work/probe.cpp"
  "$dest/bin/$triple-clang++" -std=c++17 -O2 -fno-exceptions -fno-rtti \
    -static -static-libgcc -static-libstdc++ -o "$work/probe-cpp-static.exe" \
    "$work/probe.cpp"
  for exe in probe-c.exe probe-cpp.exe probe-cpp-static.exe; do
    llvm-readobj --file-headers "$work/$exe" | grep -q IMAGE_FILE_MACHINE_ARM64 || {
      say "$exe is no ARM64 image"
      return 1
    }
  done
}

check_commands
mkdir -p "$cache_root"
exec {lock_fd}>"$cache_root/lock"
flock "$lock_fd"
# The source package comes through an apt of this cache's own, with the
# machine's sources as deb-src lines: nothing is added to /etc/apt.
hdw_private_apt "$cache_root/apt" deb-src
version="$(source_version)"
[ -n "$version" ] || { say "apt knows no source package $source_package"; exit 1; }
wanted="$(recipe "$version")"
dest="$cache_root/$version"

if [ -f "$dest/.recipe" ] && [ "$(cat "$dest/.recipe")" = "$wanted" ]; then
  complete_runtime "$dest"
  say "up to date: $dest"
else
  work="$cache_root/build-$version"
  build_crt "$version" "$dest" "$work"
  complete_runtime "$dest"
  check_runtime "$dest" "$work"
  echo "$wanted" >"$dest/.recipe"
  rm -rf "$work"
  say "built: $dest ($(du -sh "$dest" | cut -f1)," \
    "$(find "$dest/$triple/lib" -name '*.a' | wc -l) libraries)"
fi
ln -sfn "$version" "$cache_root/current"
say "took $(awk -v from="$started" -v to="$(date +%s.%N)" \
  'BEGIN { printf "%.1f", to - from }') s"
echo "$dest"
