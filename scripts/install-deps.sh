#!/usr/bin/env bash
# The project's set-up on a Debian machine, as root or with sudo: installs
# the cross toolchains, Wine and the test tools, makes sure 32-bit programs
# can run, and builds the MinGW-w64 run time for ARM64 into the cache. Safe
# to run again: it installs and builds only what is missing.
#
# What it adds to the machine (the README lists it, and how to take it
# away): the i386 architecture and the packages below; where the kernel
# runs no 32-bit code, the binfmt_misc entry qemu-i386; in the cache
# (~/.cache/executehdw), the ARM64 run time, the ARM64 lane and the Wine
# prefix template. Everything else the tests need is made in the cache or
# the build folders when they run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/apt.sh"

packages=(
  cmake make
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-tools
  binutils-mingw-w64-i686 gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64
  googletest libgtest-dev
  wine wine64 wine32:i386
  clang libclang-rt-14-dev llvm lld
  zip unzip xvfb x11-apps imagemagick fonts-wine fonts-wqy-microhei
  openssl osslsigncode
  fp-compiler-3.2.2 fp-utils-3.2.2 fpc-source-3.2.2
  # The ARM64 build: lld 16 (scripts/arm64-toolchain.sh says why), what
  # unpacks Debian's mingw-w64 source; its tests' Linux programs run under
  # qemu's user-mode emulator (scripts/lane.sh).
  lld-16 dpkg-dev qemu-user-static
)
# npm fetches the Node host tests' Windows Node.js; Debian's only where the
# machine has no Node.js of its own.
command -v npm >/dev/null || packages+=(npm)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${hdw_as_root[@]}" dpkg --add-architecture i386
fi
hdw_install_packages "${packages[@]}"

# Wine runs 32-bit Windows programs in 32-bit Linux processes. Where the
# kernel does not run those (32-bit emulation switched off), register
# qemu's user-mode emulator for them instead.
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "32-bit programs do not run natively here: emulating them with qemu-i386" >&2
  binfmt=/proc/sys/fs/binfmt_misc
  [ -e "$binfmt/register" ] || "${hdw_as_root[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
  if [ ! -e "$binfmt/qemu-i386" ]; then
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    echo ":qemu-i386:M::${magic}:${mask}:/usr/bin/qemu-i386-static:F" |
      "${hdw_as_root[@]}" tee "$binfmt/register" >/dev/null
  fi
  /usr/lib/wine/wine --version >/dev/null
fi

# What the tests would otherwise make on first use, while every build's
# tests compete for the cores: made here, on a quiet machine, into the cache
# (~/.cache/executehdw), each once per version of what it is made from, and
# each under a deadline that is named when it passes (three times its
# slowest time here, as cmake/limits.cmake rules):
#   arm64_runtime  the MinGW-w64 run time for ARM64, from Debian's source
#                  (about 100 s)
#   arm64_lane     the emulated ARM64 Wine (about 40 s)
#   wine10_lane    Debian 13's Wine 10 for x86 and x64 (about 60 s, 3 GB)
#   wine_template  the Wine prefix the tests' prefixes are copied from
#                  (about 15 s; 270 s where 32-bit code is emulated)
#   fpc_toolchain  Free Pascal's Windows units and 32-bit compiler (about
#                  15 s; 133 s at most in a full run)
#   node_toolchain, dotnet_toolchain
#                  the Windows Node.js and .NET hosts' npm packages (a few
#                  seconds each)
set_up_step() {
  local name=$1 deadline=$2
  shift 2
  HDW_WINE_RUN_DEADLINE=$deadline "$root/scripts/wine-run" --step "$name" "$@" >/dev/null
}
set_up_step arm64_runtime 300 "$root/scripts/arm64-toolchain.sh"
set_up_step arm64_lane 120 "$root/scripts/lane.sh" arm64 make
set_up_step wine10_lane 183 "$root/scripts/lane.sh" wine10 make
set_up_step wine_template 810 "$root/scripts/wine-prefixes.sh" template
set_up_step fpc_toolchain 399 "$root/scripts/fpc-setup.sh"
set_up_step node_toolchain 120 "$root/scripts/node-setup.sh"
set_up_step dotnet_toolchain 120 "$root/scripts/dotnet-setup.sh"
