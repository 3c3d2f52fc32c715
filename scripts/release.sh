#!/usr/bin/env bash
# Makes the release: the three architectures built from this checkout, each
# in its preset's folder, and in $HDW_BUILD/release/ (build/release/) the
# archives ExecuteHDW-<version>-win32.zip, -win64.zip and -winarm64.zip,
# their symbols archives (-<arch>-symbols.zip) and SHA256SUMS. (Configuring
# the ARM64 build makes its run time where the machine has none.)
#
#   scripts/release.sh            make the release
#   scripts/release.sh --arch A   only architecture A, into the folder
#                                 release/ of its preset's build folder
#                                 (what the package tests of that build
#                                 unpack)
#   scripts/release.sh --verify   make it twice, from two fresh checkouts of
#                                 the last commit whose paths differ in
#                                 length, and compare every file byte for
#                                 byte
#
# It installs what it needs first, as scripts/test.sh does.
#
# The release is reproducible: the same commit gives the same bytes wherever
# and whenever it is built. The modules and programs carry no time stamps and
# no build paths; the archives list their members in a fixed order, with
# fixed permissions and the release's time: SOURCE_DATE_EPOCH when set, else
# the time of the last commit.
#
# Signing (Authenticode, SHA-256, with osslsigncode), when a certificate is
# given: ExecuteHDW.dll and the sample programs of every build are signed
# before the archives and the sums are made, with the release's time as the
# signing time, so that a signed release is reproducible too.
#   HDW_SIGN_PFX            PKCS#12 file with the certificate and its key
#   HDW_SIGN_PASSWORD       its password (never put on a command line: it
#                           reaches osslsigncode in a file only this user
#                           can read, removed once the files are signed)
#   HDW_SIGN_TIMESTAMP_URL  optional RFC 3161 time-stamp server
#
#   HDW_BUILD               the folder of the release and of --verify's
#                           checkouts (default <checkout>/build)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

# What ships (the target "shipped": the module and its import libraries, the
# sample hosts where the build has a C++ run time, the companion). Tests and
# benchmarks are not built; --verify's own checkouts, which nothing else
# uses, are configured without them (HDW_TESTS off), so that neither is set
# up there either. The preset folders of this checkout are the tests' builds
# too, and keep them.
configure_options=()

# The files of a build that are signed when a certificate is given.
signed_files=(bin/ExecuteHDW.dll bin/hdwcall.exe bin/hdwdemo.exe
  companion/KVT.exe)

release_epoch() {
  if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "$SOURCE_DATE_EPOCH"
  else
    git -C "$HDW_ROOT" log -1 --format=%ct
  fi
}

project_version() {
  sed -n 's/^project(ExecuteHDW VERSION \([0-9.]*\).*/\1/p' \
    "$HDW_ROOT/CMakeLists.txt"
}

# build_architecture ARCH SOURCE: configures SOURCE with the preset ARCH and
# builds what ships, in the preset's folder.
build_architecture() {
  local arch="$1" source="$2" dir
  dir="$(hdw_preset_dir "$arch" "$source")" || return
  mkdir -p "$dir"
  # A preset is looked for in the current folder. A build folder already
  # configured is only brought up to date.
  (
    cd "$source"
    [ -f "$dir/CMakeCache.txt" ] ||
      hdw_quietly "$dir.configure.log" cmake --preset "$arch" \
        "${configure_options[@]}"
    hdw_quietly "$dir.build.log" \
      cmake --build --preset "$arch" -j "$(nproc)" --target shipped
  )
}

# stage ARCH BUILD_DIR STAGE_DIR: the archive's tree and the symbols' tree.
stage() {
  local arch="$1" dir="$2" out="$3" name
  name="ExecuteHDW-$(project_version)-$arch"
  for component in library samples; do
    hdw_quietly "$out/install.log" cmake --install "$dir" --component "$component" \
      --prefix "$out/$name"
  done
  hdw_quietly "$out/install.log" cmake --install "$dir" --component symbols \
    --prefix "$out/$name-symbols"
  rm -f "$out/install.log"
}

# The signing password in a file only this user can read, for osslsigncode's
# -readpass: on a command line, any local user would see it in the process
# list. The file goes when the script ends, however it ends.
password_file=""
write_password_file() {
  [ -z "$password_file" ] || return 0
  password_file="$(umask 077 && mktemp "${TMPDIR:-/tmp}/hdw-sign.XXXXXX")"
  trap 'rm -f "$password_file"' EXIT
  printf '%s' "$HDW_SIGN_PASSWORD" >"$password_file"
}

sign_tree() {
  local tree="$1" epoch="$2" file
  local timestamp=()
  if [ -n "${HDW_SIGN_TIMESTAMP_URL:-}" ]; then
    timestamp=(-ts "$HDW_SIGN_TIMESTAMP_URL")
  fi
  write_password_file
  for file in "${signed_files[@]}"; do
    # The ARM64 archive has no sample hosts (they need a C++ run time).
    [ -f "$tree/$file" ] || continue
    hdw_quietly "$tree.sign.log" osslsigncode sign -pkcs12 "$HDW_SIGN_PFX" \
      -readpass "$password_file" -h sha256 -time "$epoch" "${timestamp[@]}" \
      -in "$tree/$file" -out "$tree/$file.signed"
    mv "$tree/$file.signed" "$tree/$file"
  done
  rm -f "$tree.sign.log"
}

# zip_tree PARENT NAME EPOCH: PARENT/NAME.zip from the folder PARENT/NAME,
# members sorted, every time the release's, permissions fixed, no extra
# attributes.
zip_tree() {
  local parent="$1" name="$2" epoch="$3"
  find "$parent/$name" -type d -exec chmod 755 {} +
  find "$parent/$name" -type f -exec chmod 644 {} +
  find "$parent/$name" -type f \( -name '*.exe' -o -name '*.dll' \) \
    -exec chmod 755 {} +
  find "$parent/$name" -exec touch -h -d "@$epoch" {} +
  rm -f "$parent/$name.zip"
  (cd "$parent" && find "$name" -type f | LC_ALL=C sort |
    TZ=UTC zip -q -X -D -@ "$name.zip")
}

# make_release SOURCE OUT [ARCH...]: builds the architectures (all of them by
# default) from the checkout SOURCE and writes the release to OUT.
make_release() {
  local source="$1" out="$2" epoch arch name
  shift 2
  [ $# -gt 0 ] || set -- "${HDW_RELEASE_ARCHES[@]}"
  epoch="$(release_epoch)"
  rm -rf "$out"
  mkdir -p "$out"
  local staging="$out.staging"
  rm -rf "$staging"
  mkdir -p "$staging"
  for arch in "$@"; do
    build_architecture "$arch" "$source"
    stage "$arch" "$(hdw_preset_dir "$arch" "$source")" "$staging"
    name="ExecuteHDW-$(project_version)-$arch"
    if [ -n "${HDW_SIGN_PFX:-}" ]; then
      sign_tree "$staging/$name" "$epoch"
    fi
    zip_tree "$staging" "$name" "$epoch"
    zip_tree "$staging" "$name-symbols" "$epoch"
    mv "$staging/$name.zip" "$staging/$name-symbols.zip" "$out/"
  done
  rm -rf "$staging"
  (cd "$out" && sha256sum -- *.zip >SHA256SUMS)
}

# compare_releases A B: every file of A and B byte for byte; names the first
# difference of each file that differs.
compare_releases() {
  local a="$1" b="$2" file status=0
  if ! diff <(cd "$a" && find . -type f | LC_ALL=C sort) \
    <(cd "$b" && find . -type f | LC_ALL=C sort) >/dev/null; then
    echo "release --verify: the two releases hold different files" >&2
    return 1
  fi
  while IFS= read -r file; do
    if ! cmp -s "$a/$file" "$b/$file"; then
      echo "release --verify: $file differs, first at byte" \
        "$(cmp "$a/$file" "$b/$file" | sed -n 's/.* byte \([0-9]*\).*/\1/p')" >&2
      status=1
    fi
  done < <(cd "$a" && find . -type f | LC_ALL=C sort)
  return "$status"
}

# checkout DIR: a fresh clone of this checkout at its last commit in DIR.
checkout() {
  local dir="$1"
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  hdw_quietly "$dir.clone.log" git clone -q --no-checkout "$HDW_ROOT" "$dir"
  hdw_quietly "$dir.clone.log" git -C "$dir" checkout -q --detach \
    "$(git -C "$HDW_ROOT" rev-parse HEAD)"
  rm -f "$dir.clone.log"
}


if [ -n "${HDW_SIGN_PFX:-}" ]; then
  : "${HDW_SIGN_PASSWORD:?HDW_SIGN_PFX is set: HDW_SIGN_PASSWORD must be too}"
  echo "release: signing with $(basename "$HDW_SIGN_PFX")"
else
  echo "release: no certificate given (HDW_SIGN_PFX): the release is unsigned"
fi

case "${1:-}" in
  "")
    # The builds are this checkout's preset folders, which the tests use too.
    make_release "$HDW_ROOT" "$HDW_BUILD/release"
    echo "release: $(cd "$HDW_BUILD/release" && echo *) in $HDW_BUILD/release"
    ;;
  --arch)
    arch="${2:-}"
    [[ " ${HDW_RELEASE_ARCHES[*]} " == *" $arch "* ]] || {
      echo "usage: scripts/release.sh --arch $(IFS='|' && echo "${HDW_RELEASE_ARCHES[*]}")" >&2
      exit 2
    }
    out="$(hdw_preset_dir "$arch")/release"
    make_release "$HDW_ROOT" "$out" "$arch"
    echo "release: $(cd "$out" && echo *) in $out"
    ;;
  --verify)
    # Two fresh checkouts of the last commit whose paths differ in length, so
    # that a build path left in a file would show as a difference.
    verify="$HDW_BUILD/verify"
    first="$verify/a"
    second="$verify/second-of-two"
    rm -rf "$verify"
    configure_options=(-DHDW_TESTS=OFF)
    checkout "$first/source"
    checkout "$second/source"
    echo "release --verify: from $first/source and $second/source" \
      "($(git -C "$HDW_ROOT" rev-parse --short HEAD))"
    make_release "$first/source" "$first/release"
    make_release "$second/source" "$second/release"
    compare_releases "$first/release" "$second/release"
    echo "release --verify: PASS, two builds gave identical files:" \
      "$(cd "$first/release" && echo *)"
    ;;
  *)
    echo "usage: scripts/release.sh [--verify | --arch ARCH]" >&2
    exit 2
    ;;
esac
