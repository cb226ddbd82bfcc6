#!/usr/bin/env bash
# Makes the armhf sysroot that the cross build (preset armhf, toolchain
# cmake/armhf-toolchain.cmake) compiles and links against, and that qemu-user
# loads the armhf tests' libraries from: the Debian 12 armhf packages of the
# libraries below and every package they depend on, unpacked with dpkg-deb
# into the dependency cache (PANEL_DEPS_CACHE, default /var/cache/panel-deps,
# folder armhf-sysroot). Run as root. Made once per machine: a stamp file
# holds the package lists, and the sysroot is made again only when they
# change.
#
# This machine's own packages are never touched: apt runs with a private
# state (package lists, cache, an empty dpkg status) that sees only armhf and
# the distribution's own suites, so no architecture is added to dpkg and
# nothing is installed. apt checks every package it downloads against the
# distribution's signed indexes. The versions are the distribution's (the
# release, its updates and its security suite); the sysroot's
# "panel-sysroot.manifest" lists each package with the version taken.
set -euo pipefail

PANEL_DEPS_CACHE="${PANEL_DEPS_CACHE:-/var/cache/panel-deps}"
SYSROOT="${PANEL_DEPS_CACHE}/armhf-sysroot"
ARCH=armhf
TRIPLET=arm-linux-gnueabihf

# The libraries of the system and the test framework, as on x86
# (scripts/install-deps.sh); what they depend on comes with them.
PACKAGES=(
  libpaho-mqtt-dev libmosquitto-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
  libc-ares-dev liblog4cplus-dev libavformat-dev uuid-dev libjpeg-dev zlib1g-dev
  libgtest-dev libgmock-dev
  # log4cplus's CMake file names libnsl.so
  libnsl-dev
)
# Not taken, nor what only they would bring: the C library's development
# files come with the cross compiler (its own headers and start files, which
# match it; the sysroot's must stay out of the include path), and
# package-maintenance tools have no place in a sysroot.
NOT_TAKEN=(
  libc6-dev debconf cdebconf install-info
)

stamp="packages: ${PACKAGES[*]}; not taken: ${NOT_TAKEN[*]}"
if [ "$(cat "${SYSROOT}/panel-sysroot.stamp" 2>/dev/null)" = "$stamp" ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "armhf-sysroot: run as root (it writes the dependency cache ${PANEL_DEPS_CACHE})" >&2
  exit 1
fi
if ! command -v "${TRIPLET}-readelf" >/dev/null; then
  echo "armhf-sysroot: ${TRIPLET}-readelf is missing: install g++-${TRIPLET} (scripts/install-deps.sh --armhf)" >&2
  exit 1
fi
# shellcheck disable=SC1091 # the machine's own file
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
if [ -z "$codename" ]; then
  echo "armhf-sysroot: /etc/os-release names no release" >&2
  exit 1
fi

echo "armhf-sysroot: making ${SYSROOT} (Debian ${codename} ${ARCH} packages)"
mkdir -p "$PANEL_DEPS_CACHE"
work="$(mktemp -d "${PANEL_DEPS_CACHE}/armhf-sysroot.work.XXXXXX")"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/tmp" \
         "$work/apt/preferences.d" "$work/debs" "$work/root"
: > "$work/apt/status"
# Only the distribution's suites, whatever else this machine's sources name.
cat > "$work/apt/preferences" <<EOF
Package: *
Pin: release o=Debian,n=${codename}
Pin-Priority: 500

Package: *
Pin: release o=Debian,n=${codename}-updates
Pin-Priority: 500

Package: *
Pin: release o=Debian,n=${codename}-security
Pin-Priority: 500

Package: *
Pin: release *
Pin-Priority: -1
EOF
# apt downloads as its own user, which must be able to write there.
if id _apt >/dev/null 2>&1; then
  chown -R _apt "$work/apt/lists" "$work/apt/cache" "$work/apt/tmp" "$work/debs"
fi
apt_options=(
  -o "APT::Architecture=${ARCH}" -o "APT::Architectures::=${ARCH}"
  -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
  -o "Dir::State::status=$work/apt/status"
  -o "Dir::Etc::preferences=$work/apt/preferences" -o "Dir::Etc::preferencesparts=$work/apt/preferences.d"
)
export TMPDIR="$work/apt/tmp"
if ! apt-get "${apt_options[@]}" update -qq; then
  echo "armhf-sysroot: the distribution's ${ARCH} package lists could not be fetched (apt-get update)" >&2
  exit 1
fi

# The packages and everything they depend on (Depends, Pre-Depends; the first
# of alternatives; the first provider of a virtual package), level by level.
declare -A state
for p in "${NOT_TAKEN[@]}"; do state[$p]=skip; done
level=()
for p in "${PACKAGES[@]}"; do state[$p]=take; level+=("$p"); done
while [ ${#level[@]} -gt 0 ]; do
  next=()
  while read -r dep; do
    if [ -n "$dep" ] && [ -z "${state[$dep]:-}" ]; then
      state[$dep]=take
      next+=("$dep")
    fi
  done < <(apt-cache "${apt_options[@]}" depends --no-recommends --no-suggests --no-conflicts \
             --no-breaks --no-replaces --no-enhances "${level[@]}" | awk '
    /^[^ ]/ { provider = 0; skip = 0; next }
    /^  [|]?(Pre)?Depends: / {
      alternative = ($0 ~ /^  [|]/); name = $2
      if (skip) { skip = alternative; provider = 0; next }
      skip = alternative
      if (name ~ /^</) { provider = 1; next }
      sub(/:any$/, "", name); print name; provider = 0; next }
    /^    / { if (provider) { name = $1; sub(/:any$/, "", name); print name; provider = 0 } }')
  level=("${next[@]}")
done
take=()
for p in "${!state[@]}"; do
  [ "${state[$p]}" = take ] && take+=("$p")
done
mapfile -t take < <(printf '%s\n' "${take[@]}" | sort)

echo "armhf-sysroot: downloading ${#take[@]} packages"
if ! (cd "$work/debs" && apt-get "${apt_options[@]}" download -q "${take[@]}" >/dev/null); then
  echo "armhf-sysroot: downloading the ${ARCH} packages failed" >&2
  exit 1
fi
for deb in "$work"/debs/*.deb; do
  dpkg-deb -x "$deb" "$work/root"
done
{
  echo "# Debian ${codename} ${ARCH} packages unpacked here (scripts/armhf-sysroot.sh)"
  for deb in "$work"/debs/*.deb; do
    dpkg-deb -f "$deb" Package Version Architecture | paste -sd' '
  done | sed 's/^Package: //; s/ Version: / /; s/ Architecture: / /'
} > "$work/root/panel-sysroot.manifest"

# The merged /usr of the board's distribution: lib, bin and sbin are links
# into usr, so that a library is found under either name.
root="$work/root"
for d in lib bin sbin; do
  if [ -d "$root/$d" ] && [ ! -L "$root/$d" ]; then
    mkdir -p "$root/usr/$d"
    cp -a "$root/$d/." "$root/usr/$d/"
    rm -rf "${root:?}/$d"
  fi
  ln -sfn "usr/$d" "$root/$d"
done
# Links to absolute paths point into this machine: made relative to the sysroot.
while IFS= read -r -d '' link; do
  target="$(readlink "$link")"
  case "$target" in
    /*) ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root$target")" "$link" ;;
  esac
done < <(find "$root" -type l -print0)
rm -rf "$root"/usr/share/doc "$root"/usr/share/man "$root"/usr/share/locale "$root"/usr/share/lintian

# Checked: every library that a shared object of the sysroot needs is in the
# sysroot or comes with the cross compiler (its C and C++ runtime).
toolchain_lib="/usr/${TRIPLET}/lib"
missing=""
while IFS= read -r -d '' so; do
  while read -r needed; do
    if [ ! -e "$root/usr/lib/${TRIPLET}/$needed" ] && [ ! -e "$root/usr/lib/$needed" ] &&
       [ ! -e "${toolchain_lib}/$needed" ]; then
      missing+="  ${so#"$root"/} needs ${needed}"$'\n'
    fi
  done < <("${TRIPLET}-readelf" -d "$so" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done < <(find "$root/usr/lib/${TRIPLET}" -maxdepth 1 -name '*.so*' -type f -print0)
if [ -n "$missing" ]; then
  echo "armhf-sysroot: the sysroot lacks libraries its packages need:" >&2
  printf '%s' "$missing" >&2
  exit 1
fi

printf '%s' "$stamp" > "$root/panel-sysroot.stamp"
rm -rf "${SYSROOT}.old"
if [ -e "$SYSROOT" ]; then
  mv "$SYSROOT" "${SYSROOT}.old"
fi
mv "$root" "$SYSROOT"
rm -rf "${SYSROOT}.old"
echo "armhf-sysroot: ${#take[@]} packages in ${SYSROOT} (versions in ${SYSROOT}/panel-sysroot.manifest)"
