#!/usr/bin/env bash
# Runs a Windows program under wine in this build tree's own prefix (build/windows/wine),
# made once by scripts/wine-prefix.sh and reused; quiet unless wine itself fails.
# Usage: run-in-wine.sh PROGRAM.exe [ARGUMENT...]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/windows/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec wine "$@"
