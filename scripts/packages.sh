#!/usr/bin/env bash
# Sourced by the scripts: installs the Debian packages the build, the tests, the tools
# and fuzzing (clang with libFuzzer) need, or says what to run when it may not.
TK_PACKAGES=(
  g++ cmake ninja-build pkg-config binutils
  libcrypto++-dev libsqlite3-dev picojson-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 util-linux clang-format
  python3 python3-pytest
  g++-mingw-w64-x86-64-posix
  clang libclang-rt-14-dev
)
# Only for the Windows build and its tests (scripts/test.sh windows): the sources of the
# Windows dependencies (dpkg-dev unpacks them, tclsh generates SQLite's amalgamation) and
# wine to run the tests.
TK_WINDOWS_PACKAGES=(dpkg-dev tcl googletest wine64)

# tk_install_packages [PACKAGE...]: the common list and any further packages given.
tk_install_packages() {
  local missing=()
  local package
  for package in "${TK_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  echo "Installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}
