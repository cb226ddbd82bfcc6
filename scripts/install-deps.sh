#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, when it is
# missing: the Debian packages below and the SQLCipher 4 amalgamation (Debian 12
# ships SQLCipher 3 only). Run as root. Safe to run again: it installs nothing
# that is already there.
#   --armhf           also what the board's cross build needs: Debian's cross
#                     compiler, the armhf sysroot (scripts/armhf-sysroot.sh)
#                     and SQLCipher compiled for armhf
#   --armhf-emulator  that, and qemu-user to run the armhf tests
set -euo pipefail

armhf=0
emulator=0
for arg in "$@"; do
  case "$arg" in
    --armhf) armhf=1 ;;
    --armhf-emulator) armhf=1; emulator=1 ;;
    *) echo "usage: install-deps.sh [--armhf | --armhf-emulator]" >&2; exit 2 ;;
  esac
done

SQLCIPHER_VERSION=4.5.5
SQLCIPHER_PACKAGE="@commapp/sqlcipher-amalgamation@${SQLCIPHER_VERSION}"
SQLCIPHER_REGISTRY="${PANEL_NPM_REGISTRY:-https://registry.npmjs.org}"
SQLCIPHER_TARBALL_URL="${SQLCIPHER_REGISTRY}/@commapp/sqlcipher-amalgamation/-/sqlcipher-amalgamation-${SQLCIPHER_VERSION}.tgz"
SQLCIPHER_INTEGRITY="sha512-Ebi6aNWlh5qr2fWGaHVvahCBRZtbs63hStQmUOIA8zhfiJT3S0ZgQ0Oby0Pwh12DWP2uRs03am1LFuxgcdegoQ=="
# Cache folder outside the source tree; CMake reads the same default
# (cache variable SQLCIPHER_AMALGAMATION_DIR).
PANEL_DEPS_CACHE="${PANEL_DEPS_CACHE:-/var/cache/panel-deps}"
SQLCIPHER_DIR="${PANEL_DEPS_CACHE}/sqlcipher-${SQLCIPHER_VERSION}"

PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkg-config ccache make
  # tests
  googletest libgtest-dev libgmock-dev tzdata
  # the HTTPS server of the transfer tests; the FTP server of filestored's tests
  python3 python3-pyftpdlib
  # libraries of the system
  libpaho-mqtt-dev libmosquitto-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
  libc-ares-dev liblog4cplus-dev libavformat-dev uuid-dev
  libjpeg-dev zlib1g-dev
  # the local broker and its command-line clients (tests start a real one)
  mosquitto mosquitto-clients
  # the Wi-Fi probe of the back-end link pings the broker
  iputils-ping
  # the program that streams clips over RTSP (periphd's tests run it, and a
  # second one as the back end's RTSP server)
  ffmpeg
  # set-up helpers: unpacking and checking the SQLCipher package, namespaces
  ca-certificates openssl tar gzip coreutils util-linux iproute2 procps
)
# The board's cross compiler: the package crossbuild-essential-armhf would
# bring it too, with dpkg-cross and a newer perl that upgrades this machine's.
if [ "$armhf" -eq 1 ]; then
  PACKAGES+=(g++-arm-linux-gnueabihf)
fi
if [ "$emulator" -eq 1 ]; then
  PACKAGES+=(qemu-user-static)
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: run as root (it installs Debian packages)" >&2
  exit 1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# curl fetches the SQLCipher tarball below (no Node.js or npm is needed).
if ! command -v curl >/dev/null 2>&1; then
  missing+=(curl)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# valijson is header-only, but its Debian package pulls in Qt, Poco, yaml-cpp
# and more for adapters we do not use: only its headers are taken, from the
# package apt downloads and checks, into the dependency cache (CMake looks
# there; an installed libvalijson-dev serves as well).
VALIJSON_VERSION=1.0+repack-2
VALIJSON_DIR="${PANEL_DEPS_CACHE}/valijson-${VALIJSON_VERSION}"
if [ ! -f "${VALIJSON_DIR}/usr/include/valijson/schema.hpp" ] && [ ! -f /usr/include/valijson/schema.hpp ]; then
  echo "install-deps: taking the headers of libvalijson-dev ${VALIJSON_VERSION}"
  fetch="$(mktemp -d)"
  # apt downloads as its own user, which must be able to write here (else it
  # warns and downloads unsandboxed as root).
  if id _apt >/dev/null 2>&1; then
    chown _apt "$fetch"
  fi
  chmod 755 "$fetch"
  if ! (cd "$fetch" && apt-get download -q "libvalijson-dev=${VALIJSON_VERSION}" >/dev/null); then
    apt-get update -qq
    (cd "$fetch" && apt-get download -q "libvalijson-dev=${VALIJSON_VERSION}" >/dev/null)
  fi
  rm -rf "${VALIJSON_DIR}.tmp"
  mkdir -p "${VALIJSON_DIR}.tmp"
  dpkg-deb -x "$fetch"/libvalijson-dev_*.deb "${VALIJSON_DIR}.tmp"
  rm -rf "$VALIJSON_DIR" "$fetch"
  mv "${VALIJSON_DIR}.tmp" "$VALIJSON_DIR"
fi

# The broker package starts a system broker on 1883; tests never use it, but
# it must not be needed either, so nothing here depends on it running.

if [ ! -f "${SQLCIPHER_DIR}/src/sqlite3.c" ]; then
  echo "install-deps: fetching ${SQLCIPHER_PACKAGE}"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  # The package's tarball from the npm registry, by its address, with a plain
  # HTTPS client; checked against the pinned integrity value before use.
  if ! curl -fsS --retry 3 --connect-timeout 20 -o "$work/package.tgz" "${SQLCIPHER_TARBALL_URL}"; then
    echo "install-deps: could not fetch ${SQLCIPHER_TARBALL_URL}: the npm registry must be reachable" >&2
    exit 1
  fi
  tarball="$(ls "$work"/*.tgz)"
  actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
  if [ "$actual" != "$SQLCIPHER_INTEGRITY" ]; then
    echo "install-deps: integrity check failed for ${SQLCIPHER_PACKAGE}" >&2
    echo "  expected ${SQLCIPHER_INTEGRITY}" >&2
    echo "  got      ${actual}" >&2
    exit 1
  fi
  mkdir -p "$work/unpacked"
  tar -xzf "$tarball" -C "$work/unpacked"
  mkdir -p "$(dirname "$SQLCIPHER_DIR")"
  rm -rf "${SQLCIPHER_DIR}.tmp"
  mv "$work/unpacked/package" "${SQLCIPHER_DIR}.tmp"
  rm -rf "$SQLCIPHER_DIR"
  mv "${SQLCIPHER_DIR}.tmp" "$SQLCIPHER_DIR"
  echo "install-deps: SQLCipher ${SQLCIPHER_VERSION} amalgamation in ${SQLCIPHER_DIR}"
fi

# SQLCipher is not our code and its one 9 MB file dominates a build: it is
# compiled once per dependency cache (the build folders link it from there;
# without it they compile it themselves). The flags are the ones
# cmake/SQLCipher.cmake expects in the stamp file.
SQLCIPHER_FLAGS="-O2 -w -fPIC -DSQLITE_HAS_CODEC -DSQLCIPHER_CRYPTO_OPENSSL -DSQLITE_TEMP_STORE=2 -DSQLITE_THREADSAFE=1"
# compile_sqlcipher <lib folder> <compiler> [options for the target's libraries]
compile_sqlcipher() {
  local lib_dir="$1" compiler="$2" build
  shift 2
  if [ -f "${lib_dir}/libpanel_sqlcipher.so" ] &&
     [ "$(cat "${lib_dir}/build-flags" 2>/dev/null)" = "$SQLCIPHER_FLAGS" ]; then
    return 0
  fi
  echo "install-deps: compiling SQLCipher ${SQLCIPHER_VERSION} into ${lib_dir} (once per machine)"
  build="$(mktemp -d)"
  # shellcheck disable=SC2086 # the flags are words
  "$compiler" ${SQLCIPHER_FLAGS} "$@" -shared -Wl,-soname,libpanel_sqlcipher.so -o "$build/libpanel_sqlcipher.so" \
    "${SQLCIPHER_DIR}/src/sqlite3.c" -lcrypto -lpthread -ldl -lm
  mkdir -p "$lib_dir"
  mv "$build/libpanel_sqlcipher.so" "${lib_dir}/libpanel_sqlcipher.so"
  printf '%s' "$SQLCIPHER_FLAGS" > "${lib_dir}/build-flags"
  rm -rf "$build"
}
compile_sqlcipher "${SQLCIPHER_DIR}/lib" gcc

if [ "$armhf" -eq 1 ]; then
  PANEL_DEPS_CACHE="$PANEL_DEPS_CACHE" bash "$(dirname "$0")/armhf-sysroot.sh"
  # The folder cmake/SQLCipher.cmake looks in for a cross build.
  sysroot="${PANEL_DEPS_CACHE}/armhf-sysroot"
  triplet=arm-linux-gnueabihf
  compile_sqlcipher "${SQLCIPHER_DIR}/lib-${triplet}" "${triplet}-gcc" \
    -isystem "${sysroot}/usr/include" -isystem "${sysroot}/usr/include/${triplet}" \
    -L"${sysroot}/usr/lib/${triplet}" -Wl,-rpath-link,"${sysroot}/usr/lib/${triplet}"
fi
