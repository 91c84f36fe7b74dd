#!/usr/bin/env bash
# A node pair over loopback TCP, both Windows programs under wine: ovra-server.exe (the
# server node, with a simulated instrument) and the bridge client node that korvex.dll
# makes inside tessikctl.exe (through tessik.dll's ovra kind) and inside quorl-keys.exe;
# and quorl-keys.exe on a key database, then that database served by ovra-server.exe.
# The fixed node port needs a network namespace of its own: scripts/test.sh windows
# runs the Windows tests inside one and says so with TK_WINDOWS_NETNS=1.
# Usage: bridge_pair.sh OVRA_SERVER.exe TESSIKCTL.exe QUORL_KEYS.exe
source "$(dirname "$0")/harness.sh"
server=$1
ctl=$2
keys=$3
if [ "${TK_WINDOWS_NETNS:-}" != 1 ]; then
  echo "SKIP: the node port 49150 needs a private network namespace (run scripts/test.sh windows as root)"
  exit 77
fi
device=0000000000000000000000ab

start server "$wine_run" "$server" --simulate "$device"
await server 'ready on port 49150' >/dev/null

check "a device behind the server, through tessik.dll and korvex.dll" 0 '^Text1: TESSIK-SIM$' \
  "$ctl" "ovra://127.0.0.1/$device" identity
check "a setting travels both ways" 0 '' "$ctl" "ovra://127.0.0.1/$device" set-adc-gain 5 6
check "and is read back" 0 '^GainValues: 5 6$' "$ctl" "ovra://127.0.0.1/$device" adc-gain
check "the server's device list" 0 "^ovra://127.0.0.1/${device^^}$" "$ctl" scan 127.0.0.1
check "the server's protocol version" 0 '^ProtocolVersion: 3$' "$ctl" server-version 127.0.0.1
check "an unknown device is refused" 4 'cannot be opened' "$ctl" "ovra://127.0.0.1/0000000000000000000000cd" status
check "remote administration: the node's users" 0 'root-user' "$keys" remote 127.0.0.1 list
kill "$started_pid"
wait "$started_pid" 2>/dev/null || true

# The key database, made and changed by quorl-keys.exe with a Windows path.
db=$(cd "$work" && pwd)/keys.db
windows_db="Z:${db//\//\\}"
check "a new key database" 0 '' "$keys" create --builtin-users "$windows_db"
check "a user is added" 0 'lab-pc' "$keys" add "$windows_db" lab-pc
check "the database lists it" 0 'lab-pc' "$keys" list "$windows_db"
check "a relative path in the current folder" 0 '' "$keys" create "relative.db"
check "a second create does not overwrite" 1 '' "$keys" create "$windows_db"
start keyed "$wine_run" "$server" --simulate "$device" --keys "$windows_db"
await keyed 'ready on port 49150' >/dev/null
check "the server authenticates the built-in root-user from that database" 0 '^Text1: TESSIK-SIM$' \
  "$ctl" "ovra://127.0.0.1/$device" identity
done_checks
