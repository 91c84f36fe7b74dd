#!/usr/bin/env bash
# Runs the Python package's tests (python/tests) against one build tree's libraries and
# tools. Usage: scripts/test-python.sh [PRESET]   (after that preset is built)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
build="$PWD/build/$preset"

# The tests name the rest of the tree from here (python/tests/conftest.py).
export TESSIK_BUILD_DIR="$build"
export PYTHONDONTWRITEBYTECODE=1

case "$preset" in
  default) ;;
  asan)
    # The interpreter is not instrumented, so the sanitizer runtimes must be loaded before
    # anything else; Python's own allocations at exit are no leaks of ours.
    export LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
  tsan)
    export LD_PRELOAD="$(gcc -print-file-name=libtsan.so)"
    export TSAN_OPTIONS="halt_on_error=1:suppressions=$PWD/tests/tsan.supp"
    ;;
  *) echo "test-python.sh: unknown preset $preset" >&2; exit 2 ;;
esac

# Debian's interpreter, for which python3-pytest is installed.
exec /usr/bin/python3 -m pytest -q -ra python
