#!/usr/bin/env bash
# check_dll_imports.sh LIBRARY DLL FUNCTION...
# What LIBRARY (a Windows DLL or program) imports from DLL must be exactly the FUNCTIONs.
set -euo pipefail
library=$1
dll=$2
shift 2
expected=$(printf '%s\n' "$@" | sort -u)
imported=$(objdump -p "$library" | awk -v dll="$dll" '
  /DLL Name:/ { current = tolower($3); listing = 0; next }
  current == tolower(dll) && /Hint\/Ord/ { listing = 1; next }
  listing && NF == 0 { listing = 0; current = "" }
  listing { print $NF }' | sort -u)
if [ "$imported" != "$expected" ]; then
  echo "FAIL: $(basename "$library") imports from $dll:"
  diff -u <(echo "$expected") <(echo "$imported") || true
  exit 1
fi
echo "$(basename "$library") imports exactly $# functions from $dll"
