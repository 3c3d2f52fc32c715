#!/usr/bin/env bash
# Free Pascal for Windows hosts, made from Debian's packages. Debian ships the
# x86-64 compiler (ppcx64) and the sources (fpc-source-3.2.2), but neither
# the Windows units nor a compiler for 32-bit code. From a copy of the
# sources this builds, into a folder of the machine cache (HDW_CACHE)
# named fpc-<version>-<key> for what the result depends on (the compiler,
# the sources and this script):
#   rtl/units/x86_64-win64/  the win64 units, with ppcx64
#   compiler/ppcross386      a compiler for i386 code
#   rtl/units/i386-win32/    the win32 units, with ppcross386
# and prints that folder. A later run, or another clone, that finds it there
# does nothing (hdw_cache_find). What it says, with how long the set-up
# took, goes to the error output. Both compilers link Windows programs
# themselves (hdw_fpc in tests/hosts/pascal-host-test.sh runs them).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

sources=/usr/share/fpcsrc/3.2.2
messages=/usr/lib/x86_64-linux-gnu/fpc/3.2.2/msg
ppcx64=/usr/bin/ppcx64
started=$SECONDS

# What the result depends on: the compiler, the sources and this script.
key="$({ "$ppcx64" -iVDW; dpkg-query -W -f='${Version}' fpc-source-3.2.2
  cat "${BASH_SOURCE[0]}"; } | sha256sum | cut -c1-16)"
fpc_root="$HDW_CACHE/fpc-$("$ppcx64" -iV)-$key"
if hdw_cache_find "$fpc_root"; then
  echo "fpc set-up: cached ($((SECONDS - started)) s, $fpc_root)" >&2
  echo "$fpc_root"
  exit 0
fi

made="$fpc_root.making"
logs="$made/logs"
mkdir -p "$logs"

# Runs a step with its output in a log; shows the end of the log if it fails.
step() {
  local name="$1"
  shift
  if ! "$@" >"$logs/$name.log" 2>&1; then
    tail -n 30 "$logs/$name.log" >&2
    echo "fpc set-up: $name failed (log: $logs/$name.log)" >&2
    return 1
  fi
}

cp -r "$sources/rtl" "$sources/compiler" "$made/"
cp -r "$messages" "$made/compiler/msg"
# Two CPU make fragments the package lacks, that the generated Makefiles read.
cpu_names() {
  printf 'CPUNAMES=%s\nCPUINCNAMES=$(addsuffix .inc,$(CPUNAMES))\n' "$1"
}
cpu_names x86_64 >"$made/rtl/x86_64/makefile.cpu"
cpu_names 'i386 math set setjump setjumph' >"$made/rtl/i386/makefile.cpu"

# The Makefiles for every target, then the win64 units beside the i386
# compiler (two at a time: the machine has two cores), then the win32 units with that compiler. (The compiler's own
# "cycle" target needs files Debian does not ship; one stage is enough.)
step fpcmake-rtl sh -c "cd '$made/rtl' && fpcmake -Tall -r -w -q" &
pid_rtl=$!
step fpcmake-compiler sh -c "cd '$made/compiler' && fpcmake -Tall -r -w -q" &
pid_compiler=$!
status=0
wait "$pid_rtl" || status=1
wait "$pid_compiler" || status=1
[ "$status" -eq 0 ] || exit 1

step rtl-win64 make -C "$made/rtl" all OS_TARGET=win64 CPU_TARGET=x86_64 \
  FPC="$ppcx64" &
pid_rtl=$!
step ppcross386 make -C "$made/compiler" compiler PPC_TARGET=i386 \
  CPU_UNITDIR=i386 FPC="$ppcx64" EXENAME=ppcross386 &
pid_compiler=$!
wait "$pid_rtl" || status=1
wait "$pid_compiler" || status=1
[ "$status" -eq 0 ] || exit 1

step rtl-win32 make -C "$made/rtl" all OS_TARGET=win32 CPU_TARGET=i386 \
  FPC="$made/compiler/ppcross386"

hdw_cache_keep "$fpc_root"
echo "fpc set-up: built in $((SECONDS - started)) s ($fpc_root)" >&2
echo "$fpc_root"
