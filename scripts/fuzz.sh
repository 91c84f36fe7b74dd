#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target for SECONDS each, as many at once
# as there are cores, then prints the executions of each. A crash, a leak or a hang fails
# the run; the input that caused it is kept in build/fuzz/artifacts/<target>/.
# Usage: scripts/fuzz.sh SECONDS [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -lt 1 || ! $1 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift
source scripts/packages.sh
tk_install_packages

if [ ! -f build/fuzz/CMakeCache.txt ]; then
  cmake --preset fuzz >/dev/null
fi
cmake --build --preset fuzz -j "$(nproc)"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(find build/fuzz/fuzz -name '*_fuzz' -type f -perm -u+x -printf '%f\n' | sort)
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets built" >&2; exit 1; }

out=build/fuzz/runs
mkdir -p "$out"
# Each target grows its own corpus under build/fuzz/corpus and reads the committed seeds.
run_target() {
  local name=$1 binary
  binary=$(find build/fuzz/fuzz -name "$name" -type f | head -n 1)
  if [ -z "$binary" ]; then
    echo "no such target: $name" >"$out/$name.log"
    echo 1 >"$out/$name.rc"
    return
  fi
  mkdir -p "build/fuzz/corpus/$name" "build/fuzz/artifacts/$name"
  local rc=0
  "$binary" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts/$name/" \
    "build/fuzz/corpus/$name" "fuzz/corpus/$name" >"$out/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$out/$name.rc"
}

slots=$(nproc)
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
  run_target "$name" &
done
wait

failed=0
printf '%-22s %12s %10s %8s\n' target executions per-second corpus
for name in "${targets[@]}"; do
  rc=$(cat "$out/$name.rc")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$name.log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/$name.log" | tail -n 1)
  corpus=$(find "build/fuzz/corpus/$name" -type f 2>/dev/null | wc -l)
  printf '%-22s %12s %10s %8s\n' "$name" "${runs:-?}" "${rate:-?}" "$corpus"
  if [ "$rc" -ne 0 ]; then
    failed=$((failed + 1))
    echo "FAILED: $name (exit $rc); its log, $out/$name.log, ends:" >&2
    tail -n 40 "$out/$name.log" >&2
  fi
done
echo "fuzz: $(( ${#targets[@]} - failed )) passed, $failed failed"
[ "$failed" -eq 0 ]
