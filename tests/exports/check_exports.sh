#!/usr/bin/env bash
# check_exports.sh LIBRARY HEADER MARKER [HEADER MARKER ...]
# The library's exported C symbols (unmangled, defined) must be exactly the functions
# that the headers declare on lines starting with their MARKER. C++ symbols (_Z...) are
# left out: the bridge library exports its classes on purpose.
set -euo pipefail
library=$1
shift
declared=$(mktemp)
exported=$(mktemp)
trap 'rm -f "$declared" "$exported"' EXIT

while [ $# -ge 2 ]; do
  # The first name followed by "(" on a marked line is the declared function.
  awk -v marker="$2" '
    $1 == marker && match($0, /[A-Za-z_][A-Za-z0-9_]*[ \t]*\(/) {
      name = substr($0, RSTART, RLENGTH); sub(/[ \t]*\($/, "", name); print name
    }' "$1" >> "$declared"
  shift 2
done
sort -u -o "$declared" "$declared"

nm -D --defined-only "$library" | awk '{print $NF}' | grep -vE '^_' | sort -u > "$exported"

if ! diff -u "$declared" "$exported"; then
  echo "FAIL: exports of $(basename "$library") differ from its headers (- declared only, + exported only)"
  exit 1
fi
echo "exports of $(basename "$library") match: $(wc -l < "$declared") functions"
