#!/usr/bin/env bash
# check_exports.sh LIBRARY HEADER MARKER [HEADER MARKER ...] [--cxx HEADER MARKER ...]
# The library's exported C symbols (unmangled, defined) must be exactly the functions
# that the headers declare on lines starting with their MARKER. C++ symbols (_Z...) are
# left out, since the bridge library exports its classes on purpose; but each function
# declared on a line starting with a MARKER given after --cxx must be among them (as a
# free function of that name, C++ linkage). A Windows DLL's export table (objdump -p)
# holds names only, C++ ones included, so every name it exports must be declared.
set -euo pipefail
library=$1
shift
declared=$(mktemp)
exported=$(mktemp)
declared_cxx=$(mktemp)
exported_cxx=$(mktemp)
trap 'rm -f "$declared" "$exported" "$declared_cxx" "$exported_cxx"' EXIT

# The first name followed by "(" on each line of $1 that starts with $2.
declared_functions() {
  awk -v marker="$2" '
    $1 == marker && match($0, /[A-Za-z_][A-Za-z0-9_]*[ \t]*\(/) {
      name = substr($0, RSTART, RLENGTH); sub(/[ \t]*\($/, "", name); print name
    }' "$1"
}

target=$declared
while [ $# -ge 1 ]; do
  if [ "$1" = --cxx ]; then
    target=$declared_cxx
    shift
    continue
  fi
  declared_functions "$1" "$2" >> "$target"
  shift 2
done
sort -u -o "$declared" "$declared"
sort -u -o "$declared_cxx" "$declared_cxx"

case "$library" in
  *.dll)
    objdump -p "$library" | awk '
      /^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
      table && NF == 0 { table = 0 }
      table { print $NF }' | sort -u > "$exported"
    ;;
  *) nm -D --defined-only "$library" | awk '{print $NF}' | grep -vE '^_' | sort -u > "$exported" ;;
esac
if [ ! -s "$exported" ]; then
  echo "FAIL: no exports found in $library"
  exit 1
fi

if ! diff -u "$declared" "$exported"; then
  echo "FAIL: exports of $(basename "$library") differ from its headers (- declared only, + exported only)"
  exit 1
fi

case "$library" in *.dll)
  echo "exports of $(basename "$library") match: $(wc -l < "$declared") C functions, nothing else"
  exit 0
esac

# Demangled free functions: "name(" with no "::" before it.
nm -DC --defined-only "$library" | awk '$2 == "T" || $2 == "W" { $1 = ""; $2 = ""; print }' |
  sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' | sort -u > "$exported_cxx"
missing=$(comm -23 "$declared_cxx" "$exported_cxx")
if [ -n "$missing" ]; then
  echo "FAIL: $(basename "$library") does not export the C++ functions its headers declare: $missing"
  exit 1
fi
echo "exports of $(basename "$library") match: $(wc -l < "$declared") C functions, $(wc -l < "$declared_cxx") C++ functions"
