#!/usr/bin/env bash
# The device library's Windows serial layer (CreateFileA, comm state and time-outs,
# ReadFile, WriteFile, PurgeComm) through tessikctl.exe on COM7, which wine maps through
# its dosdevices folder to the pseudo-terminal of the Linux tessik-sim.
# Usage: device_serial.sh TESSIKCTL.exe LINUX_TESSIK_SIM
source "$(dirname "$0")/harness.sh"
ctl=$1
native_sim=${2:-}
if [ -z "$native_sim" ] || [ ! -x "$native_sim" ]; then
  echo "SKIP: no Linux tessik-sim to serve the pseudo-terminal (scripts/test.sh windows builds one)"
  exit 77
fi
prefix=${WINEPREFIX:-$(cd "$windows_tests/../.." && pwd)/build/windows/wine}
port=com7
[ -d "$prefix/dosdevices" ] || { echo "FAIL: no wine prefix at $prefix" >&2; exit 1; }

start sim "$native_sim" --pty "$work/terminal" --fault rerr=errd
await sim 'ready on com://' >/dev/null
ln -sfn "$work/terminal" "$prefix/dosdevices/$port"
trap 'rm -f "$prefix/dosdevices/$port"; finish' EXIT

check "identity over COM7" 0 '^Text1: TESSIK-SIM$' "$ctl" com:COM7 identity
check "a setting is written" 0 '' "$ctl" com:COM7 set-adc-gain 3 4
check "and read back in a later open" 0 '^GainValues: 3 4$' "$ctl" com:COM7 adc-gain
check "an errd answer is an error" 1 'TESSIK_ERROR' "$ctl" com:COM7 reset-errors
check "the line stays in step after it" 0 '^Status1: ' "$ctl" com:COM7 status
check "a COM port that does not exist cannot be opened" 1 'COM9' "$ctl" com:COM9 status
done_checks
