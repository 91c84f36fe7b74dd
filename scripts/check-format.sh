#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from the house style (.clang-format).
# scripts/check-format.sh --fix rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
tk_install_packages

mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.h.in')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/check-format.$$; then
  grep -E '^[^ ].*: (warning|error):' /tmp/check-format.$$ | cut -d: -f1 | sort -u | sed 's/^/off the house style: /'
  rm -f /tmp/check-format.$$
  echo "Run scripts/check-format.sh --fix and commit the result." >&2
  exit 1
fi
rm -f /tmp/check-format.$$
echo "Formatting: ${#files[@]} files in the house style"
