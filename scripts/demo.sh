#!/usr/bin/env bash
# The main job: starts the simulated instrument on UDP and on a pseudo-terminal and shows
# a short tessikctl session against each, then the same instrument behind a network device
# server (ovra-server) reached over the bridge. Installs only what the demo needs (the
# libraries' and tools' build dependencies) and builds them, incrementally, in build/demo;
# stops everything it started, also when interrupted. When port 49150 is taken and it
# runs as root, the server part runs again in a network namespace of its own
# (TK_DEMO_PART=bridge, set by the demo itself for that run).
set -euo pipefail
cd "$(dirname "$0")/.."
part=${TK_DEMO_PART:-all}
build=build/demo
if [ "$part" = all ]; then
source scripts/packages.sh
tk_install_packages "${TK_PACKAGES_LIBRARIES[@]}" "${TK_PACKAGES_TOOLS[@]}"

mkdir -p "$build"
echo "Building tessik-sim, ovra-server and tessikctl (log: $build/demo-build.log)..."
if [ ! -f "$build/CMakeCache.txt" ] && ! cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTK_BUILD_TESTS=OFF -DTK_BUILD_BENCH=OFF -DTK_BUILD_MANPAGES=OFF \
    >"$build/demo-build.log" 2>&1; then
  echo "Configuring the build failed:" >&2
  cat "$build/demo-build.log" >&2
  exit 1
fi
if ! cmake --build "$build" -j "${TK_JOBS:-$(nproc)}" --target tessik-sim ovra-server tessikctl \
    >>"$build/demo-build.log" 2>&1; then
  echo "The build failed:" >&2
  cat "$build/demo-build.log" >&2
  exit 1
fi
fi
sim=$build/tools/tessik-sim/tessik-sim
ctl=$build/tools/tessikctl/tessikctl
server=$build/tools/ovra-server/ovra-server

source scripts/background.sh tessik-demo

start_sim() {
  local name=$1
  shift
  start_ready "$name" "$sim" "$@"
}

# Every step is expected to work; a failed one is shown and makes the demo fail at the end.
failures=0
run() {
  echo "\$ tessikctl $*"
  "$ctl" "$@" || failures=$((failures + 1))
  echo
}

# A step that is meant to fail, to show a failure message and its exit status.
run_refused() {
  local expected=$1 status=0
  shift
  echo "\$ tessikctl $*"
  "$ctl" "$@" 2>&1 || status=$?
  echo "(exit status $status)"
  [ "$status" -eq "$expected" ] || failures=$((failures + 1))
  echo
}

session() {
  local uri=$1 gains=$2 calibration=$3
  echo "=== tessikctl against $uri"
  echo
  run "$uri" identity
  run "$uri" status
  run "$uri" --json status
  run "$uri" resistances
  run "$uri" profile get
  local profile="{\"adc_gain\": {\"GainValues\": [$gains]}, \"calibration_settings\": {\"Reserved\": [$calibration]}}"
  echo "\$ echo '$profile' | tessikctl $uri profile set -"
  echo "$profile" | "$ctl" "$uri" profile set - || failures=$((failures + 1))
  echo
  run "$uri" profile get
  echo "# selector 7 is one the instrument refuses:"
  run_refused 3 "$uri" adc-offset 7 0
}

# The bridge: a network device server offering a simulated instrument as device 1.
bridge_part() {
  echo "\$ ovra-server --simulate 1 &"
  start_ready ovra-server "$server" --simulate 1
  cat "$work/ovra-server.ready"
  echo
  echo "\$ tessikctl scan 127.0.0.1"
  ovra_uri=$("$ctl" scan 127.0.0.1 | head -n 1) || failures=$((failures + 1))
  echo "$ovra_uri"
  echo
  if [ -n "$ovra_uri" ]; then
    run server-version 127.0.0.1
    session "$ovra_uri" "3,6" "5,6,7,8"
  else
    failures=$((failures + 1))
  fi
}

if [ "$part" = bridge ]; then
  bridge_part
  [ "$failures" -eq 0 ] || exit 1
  exit 0
fi

start_sim udp --udp 127.0.0.1:0
udp_uri=$started_uri
start_sim pty --pty "$work/ttySIM0"
com_uri=$started_uri
session "$udp_uri" "2,4" "1,2,3,4"
session "$com_uri" "8,16" "10,20,30,40"

# Node links use port 49150, so nothing else may listen there.
echo "=== the same instrument behind a network device server"
echo
if ! (exec 3<>/dev/tcp/127.0.0.1/49150) 2>/dev/null; then
  bridge_part
elif [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null; then
  echo "Port 49150 on this machine is taken by another program, so this part runs in a network"
  echo "namespace of its own (unshare --net), where the port is free; the program keeps it."
  echo
  TK_DEMO_PART=bridge unshare --net bash -c 'ip link set lo up && exec scripts/demo.sh' ||
    failures=$((failures + 1))
else
  echo "Port 49150 on this machine is taken by another program, so ovra-server cannot listen"
  echo "there; the bridge part of the demo is skipped. Stop that program and run the demo again,"
  echo "or run it as root (sudo scripts/demo.sh), which then gives the server part a network"
  echo "namespace of its own."
  failures=$((failures + 1))
fi
if [ "$failures" -ne 0 ]; then
  echo "$failures step(s) of the demo did not go as expected (see above)." >&2
  exit 1
fi
echo "The simulators and the server stop now. Run them yourself with, for example:"
echo "  $sim --udp 127.0.0.1:5000 --verbose"
echo "  $ctl udp://127.0.0.1:5000 status --watch 5"
echo "  $server --simulate 1 --device 2=udp://127.0.0.1:5000 --verbose"
echo "  $ctl scan 127.0.0.1"
