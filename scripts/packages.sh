#!/usr/bin/env bash
# Sourced by the scripts: installs the Debian packages that a job needs, or says what to
# run when it may not. The groups, so that each script asks only for what it uses:
TK_PACKAGES_LIBRARIES=(g++ cmake ninja-build pkg-config binutils
                       libcrypto++-dev libssl-dev libsqlite3-dev picojson-dev)
TK_PACKAGES_TOOLS=(libcli11-dev libcpp-httplib-dev)
TK_PACKAGES_MANPAGES=(help2man)
# chromium: the status page of ovra-server in a real browser, headless.
TK_PACKAGES_TESTS=(libgtest-dev libgmock-dev libbenchmark-dev iproute2 util-linux
                   python3 python3-pytest python3-setuptools python3-wheel python3-pip
                   python3-venv chromium)
# The Debian packages: building them, lintian, and installing them into a scratch copy of
# the machine (the server's user and unit: adduser, init-system-helpers, systemd-analyze).
TK_PACKAGES_PACKAGING=(dpkg-dev lintian adduser init-system-helpers systemd python3 util-linux
                       iproute2)
# bench/run.sh: the TCP relay baseline in front of a UDP instrument.
TK_PACKAGES_BENCH=(socat)
TK_PACKAGES_CHECKS=(clang-format g++-mingw-w64-x86-64-posix clang libclang-rt-14-dev)
# The Windows build and its tests (scripts/test.sh windows): the cross compiler, the
# sources of the Windows dependencies (dpkg-dev unpacks them, tclsh generates SQLite's
# amalgamation), wine to run the tests and unshare for their namespace.
TK_PACKAGES_WINDOWS=(g++ cmake ninja-build pkg-config binutils g++-mingw-w64-x86-64-posix
                     dpkg-dev tcl googletest wine64 util-linux iproute2)
# The lab (scripts/lab.sh): delay and jitter through vde2's wirefilter (the kernel has no
# netem), loss and partitions through nftables, the report's plots through matplotlib.
TK_PACKAGES_LAB=(iproute2 util-linux vde2 nftables python3 python3-matplotlib)
# Everything: the build, the tests, the tools, the checks and fuzzing (clang with libFuzzer).
TK_PACKAGES=("${TK_PACKAGES_LIBRARIES[@]}" "${TK_PACKAGES_TOOLS[@]}" "${TK_PACKAGES_MANPAGES[@]}"
             "${TK_PACKAGES_TESTS[@]}" "${TK_PACKAGES_PACKAGING[@]}" "${TK_PACKAGES_CHECKS[@]}"
             "${TK_PACKAGES_BENCH[@]}")

# tk_install_packages [PACKAGE...]: the named packages, or all of TK_PACKAGES.
tk_install_packages() {
  local missing=()
  local package
  local wanted=("$@")
  [ ${#wanted[@]} -ne 0 ] || wanted=("${TK_PACKAGES[@]}")
  for package in "${wanted[@]}"; do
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
