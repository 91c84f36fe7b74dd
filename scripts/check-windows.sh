#!/usr/bin/env bash
# Compiles every Windows platform layer (files named platform-win32.cpp) with the
# mingw-w64 cross compiler through the windows-layers preset, so that code cannot rot
# unseen on a Linux machine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
tk_install_packages

cmake --preset windows-layers >/dev/null
cmake --build --preset windows-layers -j "${TK_JOBS:-$(nproc)}"
layers=$(find logkit tessik korvex -name platform-win32.cpp | wc -l)
echo "Windows platform layers compiled: $layers"
