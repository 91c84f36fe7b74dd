#!/usr/bin/env bash
# Sourced by scripts and shell tests that run programs in the background: a scratch folder
# $work, and every program started with start_ready stopped (and the folder removed) when
# the sourcing script exits. Usage: source scripts/background.sh NAME
work=$(mktemp -d "${TMPDIR:-/tmp}/${1:-tessik}.XXXXXX")
pids=()
stop_background() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop_background EXIT
trap 'exit 130' INT TERM

# start_ready NAME COMMAND...: starts COMMAND in the background (standard output in
# $work/NAME.ready, errors in $work/NAME.log) and waits at most 10 s for its "ready on"
# line; sets started_uri to what follows it. Not run in a subshell, so that the exit trap
# knows the process. Fails, showing the errors, when the program ends or stays silent.
started_uri=""
start_ready() {
  local name=$1
  shift
  "$@" >"$work/$name.ready" 2>"$work/$name.log" &
  local pid=$!
  pids+=($pid)
  local i
  for i in $(seq 100); do
    if grep -q 'ready on ' "$work/$name.ready"; then
      started_uri=$(sed -n 's/.*ready on //p' "$work/$name.ready")
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$name did not start:" >&2
  cat "$work/$name.log" >&2
  return 1
}
