#!/usr/bin/env bash
# The device library (tessik.dll, its Windows UDP layer) through tessikctl.exe against
# tessik-sim.exe on loopback UDP, both under wine.
# Usage: device_udp.sh TESSIK_SIM.exe TESSIKCTL.exe
source "$(dirname "$0")/harness.sh"
sim=$1
ctl=$2

start sim "$wine_run" "$sim" --udp 127.0.0.1:0
uri=$(await sim 'udp://127\.0\.0\.1:[0-9]+')

check "identity over UDP" 0 '^Text1: TESSIK-SIM$' "$ctl" "$uri" identity
check "status as JSON" 0 '^\{.*"Status1"' "$ctl" --json "$uri" status
check "a setting is written" 0 '' "$ctl" "$uri" set-adc-gain 7 9
check "and read back in a later exchange" 0 '^GainValues: 7 9$' "$ctl" "$uri" adc-gain

# Failures of the wire, injected by the simulator.
start faulty "$wine_run" "$sim" --udp 127.0.0.1:0 --fault gsts=errv --fault gres=badcrc
faulty=$(await faulty 'udp://127\.0\.0\.1:[0-9]+')
check "an errv answer is a value error" 3 'TESSIK_VALUE_ERROR|value' "$ctl" "$faulty" status
check "a bad CRC is an error, and the device stays in step" 1 '' "$ctl" "$faulty" resistances
check "the next exchange still works" 0 '^Text1: TESSIK-SIM$' "$ctl" "$faulty" identity

# Nothing listens: the Windows receive errors and time-outs (3 s a round) end as on Linux.
check "nothing answers: no device, as on Linux" 4 '' "$ctl" udp://127.0.0.1:9 status
done_checks
