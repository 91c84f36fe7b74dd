#!/usr/bin/env bash
# Runs a test program in a network namespace of its own, with only loopback up, so that
# nodes on the fixed port neither clash with each other nor reach anything outside.
# Listing the tests (test discovery) runs directly. Exit 77 means skipped.
set -euo pipefail
for arg in "$@"; do
  if [ "$arg" = --gtest_list_tests ]; then exec "$@"; fi
done
if ! command -v unshare >/dev/null 2>&1 || ! command -v ip >/dev/null 2>&1; then
  echo "SKIPPED: needs unshare (util-linux) and ip (iproute2) to make a network namespace"
  exit 77
fi
if ! reason=$(unshare --net true 2>&1); then
  echo "SKIPPED: cannot make a network namespace (needs root or CAP_SYS_ADMIN): $reason"
  exit 77
fi
exec unshare --net sh -c 'ip link set lo up && exec "$@"' run-in-netns "$@"
