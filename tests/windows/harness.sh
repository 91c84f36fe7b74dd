# Sourced by the Windows test scripts: running Windows programs under wine from the Linux
# side, waiting for a program's ready line, and checks that say what they expected.
# Every program a script starts is stopped by its id when the script ends.
set -euo pipefail
windows_tests=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_run=$windows_tests/run-in-wine.sh
work=$(mktemp -d)
cd "$work"  # files a program makes in its current folder land here
started=()
failures=0

finish() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT

# start NAME PROGRAM [ARGUMENT...]: runs PROGRAM in the background, its output in
# $work/NAME.out and NAME.err; sets started_pid.
start() {
  local name=$1
  shift
  "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null &
  started_pid=$!
  started+=("$started_pid")
}

# await NAME PATTERN: waits (10 s at most) until NAME's output has a line matching
# PATTERN and prints the match.
await() {
  local name=$1 pattern=$2
  for _ in $(seq 100); do
    if grep -Eo "$pattern" "$work/$name.out" 2>/dev/null | head -n 1 | grep .; then return 0; fi
    sleep 0.1
  done
  echo "FAIL: $name never printed /$pattern/; it wrote:" >&2
  cat "$work/$name.out" "$work/$name.err" >&2
  exit 1
}

# check DESCRIPTION EXPECTED_STATUS PATTERN COMMAND...: runs COMMAND (a Windows program
# under wine); its exit status must be EXPECTED_STATUS and its output (standard output
# and error, line ends as Windows writes them) must match PATTERN.
check() {
  local description=$1 expected=$2 pattern=$3
  shift 3
  local status=0
  timeout 60 "$wine_run" "$@" >"$work/check.out" 2>&1 </dev/null || status=$?
  tr -d '\r' <"$work/check.out" >"$work/check.txt"
  if [ "$status" -ne "$expected" ] || ! grep -Eq "$pattern" "$work/check.txt"; then
    echo "FAIL: $description: status $status (expected $expected), output:" >&2
    sed 's/^/  | /' "$work/check.txt" >&2
    echo "  expected a line matching /$pattern/" >&2
    failures=$((failures + 1))
  else
    echo "ok: $description"
  fi
}

done_checks() {
  [ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
}
