#!/usr/bin/env bash
# The Windows build (preset windows, build/windows) and its tests under wine: the
# dependencies from Debian's sources (scripts/windows-deps.sh, cached by version), a
# Linux tessik-sim for the serial test's pseudo-terminal, then every Windows test inside
# a private network namespace (as root), where the fixed node port is free.
# Called by scripts/test.sh windows.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TK_JOBS:-$(nproc)}
start=$SECONDS

scripts/windows-deps.sh
deps_done=$SECONDS

# The Linux simulator, built alone in the default tree.
if [ ! -f build/default/CMakeCache.txt ]; then
  cmake --preset default >/dev/null
fi
cmake --build build/default -j "$jobs" --target tessik-sim
linux_sim=$PWD/build/default/tools/tessik-sim/tessik-sim

# New dependency versions make a new prefix; what the last configure found is then stale.
prefix=$(readlink -f build/windows-deps)
if [ "$(cat build/windows/windows-deps-prefix 2>/dev/null)" != "$prefix" ]; then
  rm -f build/windows/CMakeCache.txt
fi
cmake --preset windows -D "TK_LINUX_TESSIK_SIM=$linux_sim" >/dev/null
echo "$prefix" >build/windows/windows-deps-prefix
cmake --build --preset windows -j "$jobs"
build_done=$SECONDS

run_tests() {
  tests/windows/wine-session.sh start
  local status=0
  ctest --preset windows -j "$jobs" --timeout 300 || status=$?
  tests/windows/wine-session.sh stop
  return "$status"
}

# The wine server and its services start inside the namespace, so that everything of
# the session shares its loopback.
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  export -f run_tests
  export jobs TK_WINDOWS_NETNS=1
  unshare -n -- bash -c 'ip link set lo up && run_tests'
else
  echo "test-windows: no private network namespace (needs root): the node pair test is skipped"
  run_tests
fi
echo "test-windows: dependencies $((deps_done - start)) s, build $((build_done - deps_done)) s," \
     "tests $((SECONDS - build_done)) s"
