#!/usr/bin/env bash
# windows_deps_lock_test.sh SOURCE_DIR
# Two runs of scripts/windows-deps.sh on one cache take turns: while another run holds the
# cache's lock, a second one waits, and one that cannot get it in time says so and whose
# lock it is, and changes nothing. A failed step names itself.
set -euo pipefail
source_dir=$1
cache=$(mktemp -d "${TMPDIR:-/tmp}/tk-deps-lock.XXXXXX")
holder=
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$cache"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Another run: holds the lock until killed.
(exec 8>>"$cache/.lock" && flock 8 && exec sleep 30) >/dev/null 2>&1 &
holder=$!
for _ in $(seq 50); do
  flock -n "$cache/.lock" true 2>/dev/null || break
  sleep 0.1
done
flock -n "$cache/.lock" true 2>/dev/null && fail "the holder did not take the lock"

status=0
out=$(TK_WINDOWS_DEPS_CACHE=$cache TK_WINDOWS_DEPS_LOCK_WAIT=1 \
  bash "$source_dir/scripts/windows-deps.sh" 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "locked cache: status $status, output: $out"
grep -q "waiting for it (up to 1 s)" <<<"$out" || fail "no word of waiting: $out"
grep -q "is still locked by another run after 1 s (its lock: $cache/.lock)" <<<"$out" \
  || fail "no cause: $out"
[ "$(ls -A "$cache")" = ".lock" ] || fail "the waiting run changed the cache: $(ls -A "$cache")"

# A failed step names itself: a cache folder that cannot be made (a file is in its way).
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=
touch "$cache/file"
status=0
out=$(TK_WINDOWS_DEPS_CACHE=$cache/file/deps bash "$source_dir/scripts/windows-deps.sh" 2>&1) \
  || status=$?
[ "$status" -ne 0 ] || fail "an impossible cache folder: status 0"
grep -q "windows-deps: failed (exit 1) at line [0-9]*: mkdir -p \"\$cache\"" <<<"$out" \
  || fail "no cause for the failure: $out"
echo "windows-deps.sh takes turns on its cache and names what fails"
