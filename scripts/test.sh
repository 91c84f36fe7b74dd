#!/usr/bin/env bash
# Installs what is missing, builds (incrementally) and runs the whole test suite, the
# Python package's tests last.
# Usage: scripts/test.sh [PRESET]   (default, asan, tsan, or windows: scripts/test-windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
source scripts/packages.sh
if [ "$preset" = windows ]; then
  tk_install_packages "${TK_PACKAGES_WINDOWS[@]}"
  exec scripts/test-windows.sh
fi
tk_install_packages

jobs=${TK_JOBS:-$(nproc)}  # TK_JOBS caps it on a shared machine
if [ ! -f "build/$preset/CMakeCache.txt" ]; then
  cmake --preset "$preset" >/dev/null
fi
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs" --timeout 300
scripts/test-python.sh "$preset"
