#!/usr/bin/env bash
# The benchmark, from a fresh Debian machine: install what is missing, build
# both modules, make the Wine prefix, and run hdwbench.exe once per build,
# each in a host of the module's own architecture: first the 32-bit build,
# then the 64-bit one. Each run prints a table per section and writes every
# figure to bench/hdwbench.csv in that build's folder (its preset's: build/win32
# and build/win64). Arguments are passed
# on (for example --quick for small counts). Exits 0 whatever the figures
# are, non-zero only when a benchmark cannot run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

hdw_install
for arch in "${HDW_ARCHES[@]}"; do
  hdw_build_arch "$arch"
  cmake --build "$(hdw_preset_dir "$arch")" -j "$(nproc)" --target hdwbench
done
hdw_start_wineserver
"$HDW_ROOT/scripts/prefix.sh"

# What the figures were measured on.
echo "machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
hdw_architecture win32
if [ "$HDW_I386_EMULATED" = 1 ]; then
  echo "32-bit code: emulated (qemu-i386)"
else
  echo "32-bit code: native"
fi
status=0
for arch in "${HDW_ARCHES[@]}"; do
  echo
  echo "======== $arch build"
  # Other work on the machine shows in the figures: say how busy it was.
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  arch_status=0
  build="$(hdw_preset_dir "$arch")"
  (cd "$build/bin" &&
    "$HDW_WINE_RUN" hdwbench.exe "$build/bench/hdwbench.csv" "$@") ||
    arch_status=$?
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "hdwbench ($arch) exit status: $arch_status"
  [ "$arch_status" -eq 0 ] || status=$arch_status
done
exit "$status"
