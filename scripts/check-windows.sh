#!/usr/bin/env bash
# Compiles every Windows platform layer (files named platform-win32.cpp) with the
# mingw-w64 cross compiler, so that code cannot rot unseen on a Linux machine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
tk_install_packages

compiler=x86_64-w64-mingw32-g++-posix
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
count=0
while IFS= read -r source; do
  count=$((count + 1))
  if ! "$compiler" -std=c++17 -Wall -Wextra -Wpedantic -Werror -D_WIN32_WINNT=0x0601 \
      -I "$(dirname "$source")" -I logkit -I tessik -I tessik/include -I korvex/include \
      -c "$source" -o "$out/$count.o"; then
    echo "FAIL: $source"
    status=1
  fi
done < <(git ls-files --cached --others --exclude-standard '*platform-win32.cpp')
echo "Windows platform layers compiled: $count, failed: $([ $status -eq 0 ] && echo 0 || echo some)"
exit $status
