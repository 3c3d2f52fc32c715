# Sourced: Debian's packages, the one place that knows how the project gets
# them.
#
#   hdw_install_packages PACKAGE...   installs those missing on the machine
#                                     (set-up only: scripts/install-deps.sh)
#   hdw_private_apt DIR TYPE [RELEASE [ARCH...]]
#                                     an apt of the project's own in DIR, for
#                                     downloads that install nothing: sets
#                                     the array hdw_apt to its options
#
# A private apt has its own sources (the machine's, as TYPE: deb or deb-src,
# for Debian's release RELEASE: the machine's own by default),
# lists, status and downloads, all in DIR: nothing is written under /etc/apt
# or to the machine's package lists, and nothing is installed.

hdw_as_root=()
[ "$(id -u)" -eq 0 ] || hdw_as_root=(sudo)

hdw_install_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
      grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "installing: ${missing[*]}"
  "${hdw_as_root[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${hdw_as_root[@]}" apt-get install -y -q \
    --no-install-recommends "${missing[@]}"
}

# The machine's deb sources (deb822 or one-line style) in deb822 form, of
# the type TYPE, without comments; for another Debian release RELEASE, the
# machine's suites renamed (bookworm-updates becomes trixie-updates).
#   hdw_apt_sources TYPE [RELEASE]
hdw_apt_sources() {
  local type=$1 release=${2:-} ours
  ours="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  hdw_machine_sources "$type" | sed "s/\b$ours\b/${release:-$ours}/g"
}

hdw_machine_sources() {
  local type=$1 file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk -v type="$type" 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb([ \t\n]|$)/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: " type); sub(/^\n/, "");
           gsub(/(^|\n)#[^\n]*/, ""); print }' "$file"
  done
  sed -nE "s/^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+)[[:space:]]+([^[:space:]]+)[[:space:]]+(.*)\$/Types: $type\nURIs: \2\nSuites: \3\nComponents: \4\n/p" \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true
}

# Sets up the private apt in DIR, for RELEASE and the architectures ARCH
# (the first is the native one; the machine's by default), and updates its
# lists; the log of the update is DIR/update.log, shown when it fails.
hdw_private_apt() {
  local dir=$1 type=$2 release=${3:-} arch
  mkdir -p "$dir/sources.list.d" "$dir/preferences.d" \
    "$dir/state/lists/partial" "$dir/cache/archives/partial"
  [ -f "$dir/status" ] || : >"$dir/status"
  hdw_apt_sources "$type" "$release" >"$dir/sources.list.d/project.sources"
  hdw_apt=(
    -o Dir::Etc::SourceList=/dev/null
    -o Dir::Etc::SourceParts="$dir/sources.list.d"
    -o Dir::Etc::Preferences=/dev/null
    -o Dir::Etc::PreferencesParts="$dir/preferences.d"
    -o Dir::State="$dir/state"
    -o Dir::State::status="$dir/status"
    -o Dir::Cache="$dir/cache"
    -o APT::Install-Recommends=false
    -o Acquire::Languages=none
    -o Debug::NoLocking=true
  )
  if [ $# -ge 4 ]; then
    hdw_apt+=(-o APT::Architecture="$4")
    for arch in "${@:4}"; do
      hdw_apt+=(-o APT::Architectures::="$arch")
    done
  fi
  if ! apt-get "${hdw_apt[@]}" -q update >"$dir/update.log" 2>&1; then
    cat "$dir/update.log" >&2
    echo "apt: updating the lists in $dir failed" >&2
    return 1
  fi
}
