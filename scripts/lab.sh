#!/usr/bin/env bash
# A lab of device servers on one broadcast segment, inside a network namespace of its own:
# a Linux bridge, N server hosts and one client host (each a namespace on a veth pair,
# 198.18.0.0/15, a default route on its lab interface), ovra-server --simulate on every
# server host and, on every fourth, a tessik-sim on UDP behind it. Network conditions per
# host or for all: delay and jitter through vde2's wirefilter, loss and partitions through
# nftables, switched while the lab runs. Everything it starts, it stops.
#
# Usage: scripts/lab.sh WORKLOAD [OPTIONS]    (as root; builds what it needs into build/default)
#   discovery [--sizes "10 50 200"]           servers found by tessikctl scan, and how fast
#   load [--sizes "10 50 200"] [--seconds S]  K = N client threads, one process
#   faults [--servers N] [--seconds S]        kill -9, partition, 1 % and 5 % loss, 50 ms delay
#   soak [--servers 50] [--seconds 1800]      the load for a long time
#   ci                                        N = 5, one fault, about a minute; fails on a
#                                             call past its bound, a mismatched reply, a
#                                             leak or a server not found
#   shell [--servers N]                       the lab, and a shell with its functions
#                                             (lab_delay H MS JITTER, lab_loss H PCT,
#                                             lab_partition H on|off, in_host H CMD ...)
#   report [DIR]                              docs/lab.md and docs/lab/*.png from DIR's JSON
# Results go to build/lab/ (--out DIR elsewhere). The whole lab runs on the cores of
# TK_LAB_CPUS (default 0-3), so that a machine shared with others keeps the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BIN=$ROOT/build/default/tools
PY=/usr/bin/python3  # Debian's, with its matplotlib

workload=${1:-}
[ -n "$workload" ] || { sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
shift

if [ "$workload" = report ]; then
  source scripts/packages.sh
  tk_install_packages python3 python3-matplotlib
  exec "$PY" tools/lab/report.py "${1:-build/lab}" docs
fi

if [ -z "${TK_LAB_INSIDE:-}" ]; then
  source scripts/packages.sh
  tk_install_packages "${TK_PACKAGES_LAB[@]}"
  if [ ! -x "$BIN/lab/lab-load" ] || [ ! -x "$BIN/ovra-server/ovra-server" ]; then
    [ -f build/default/CMakeCache.txt ] || cmake --preset default >/dev/null
    cmake --build --preset default -j "${TK_JOBS:-6}" \
      --target ovra-server tessik-sim tessikctl lab-load
  fi
  # The lab's own namespace: nothing it does reaches the machine's network.
  TK_LAB_INSIDE=1 exec taskset -c "${TK_LAB_CPUS:-0-3}" unshare --net -- bash "$0" "$workload" "$@"
fi

# ---- inside the lab's namespace ----------------------------------------------------
if [ "$(readlink /proc/self/ns/net)" = "$(readlink /proc/1/ns/net)" ]; then
  echo "lab.sh: refusing to run in the machine's network namespace" >&2
  exit 1
fi
if [ "$(ip -o link show | grep -vc ': lo:')" -ne 0 ]; then
  echo "lab.sh: this namespace has interfaces besides loopback; the lab needs one of its own" >&2
  exit 1
fi

OUT=$ROOT/build/lab
SIZES="10 50 200"
SERVERS=""
SECONDS_ARG=""
while [ $# -gt 0 ]; do
  case $1 in
    --sizes) SIZES=$2; shift 2 ;;
    --servers) SERVERS=$2; shift 2 ;;
    --seconds) SECONDS_ARG=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    *) echo "lab.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$OUT"
RUN=$(mktemp -d /tmp/tessik-lab.XXXXXX)
echo "$(nproc --all) cores, the lab on cores ${TK_LAB_CPUS:-0-3} ($(nproc) of them); load average \
$(cut -d' ' -f1-3 /proc/loadavg) when the $workload run began (other work shared the machine)" \
  >>"$OUT/machine.txt"
mkdir -p "$RUN/logs"

declare -A HOST_PID SERVER_PID SIM_PID VDE_PID WIRE_PID HOLD_PID
STARTED=()  # every process the lab started, stopped at the end by its id

stop_all() {
  local pid
  {
    for pid in "${STARTED[@]}"; do kill -9 "$pid" || true; done
    for pid in "${STARTED[@]}"; do wait "$pid" || true; done
  } 2>/dev/null  # bash's word for each job it reaps
  rm -rf "$RUN"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

started() { STARTED+=("$1"); }

addr_of() {  # host 0 is the client, 1..N the servers
  local n=$(($1 + 2))
  echo "198.18.$((n / 256)).$((n % 256))"
}

# nsenter runs the program in its own place (no fork), so $! after "host_ns h ... &" is the
# program's id.
host_ns() { echo "--net=/proc/${HOST_PID[$1]}/ns/net"; }

in_host() {
  local h=$1
  shift
  nsenter "$(host_ns "$h")" -- "$@"
}

bridge_up() {
  ip link set lo up
  ip link add lab0 type bridge
  ip link set lab0 up
}

host_add() {
  local h=$1
  setsid unshare --net sleep 1000000 </dev/null >/dev/null 2>&1 &
  HOST_PID[$h]=$!
  started $!
  local tries
  for tries in $(seq 50); do
    [ "$(readlink "/proc/${HOST_PID[$h]}/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.02
  done
  ip link add "vh$h" type veth peer name eth0 netns "${HOST_PID[$h]}"
  ip link set "vh$h" master lab0 up
  in_host "$h" sh -c "ip link set lo up && ip link set eth0 up &&
    ip addr add $(addr_of "$h")/15 dev eth0 && ip route add default dev eth0"
}

wait_for_line() {  # file, text, seconds
  local i
  for i in $(seq $(($3 * 20))); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "lab.sh: no '$2' in $1 within $3 s:" >&2
  tail -5 "$1" >&2
  return 1
}

# Every fourth server also offers a tessik-sim on UDP as device 2.
server_args() {
  if [ $(($1 % 4)) -eq 0 ]; then echo "--simulate 1 --device 2=udp://127.0.0.1:5000"; else echo "--simulate 1"; fi
}

server_start() {
  local h=$1 log="$RUN/logs/server$1.log"
  if [ $((h % 4)) -eq 0 ] && [ -z "${SIM_PID[$h]:-}" ]; then
    nsenter "$(host_ns "$h")" -- "$BIN/tessik-sim/tessik-sim" --udp 127.0.0.1:5000 </dev/null \
      >"$RUN/logs/sim$h.log" 2>&1 &
    SIM_PID[$h]=$!
    started $!
  fi
  # shellcheck disable=SC2046
  nsenter "$(host_ns "$h")" -- "$BIN/ovra-server/ovra-server" $(server_args "$h") \
    </dev/null >"$log" 2>&1 &
  SERVER_PID[$h]=$!
  started $!
}

server_ready() {
  wait_for_line "$RUN/logs/server$1.log" "ready on port 49150" 20
  : >"$RUN/logs/server$1.log.seen"
}

server_kill() {
  { kill -9 "${SERVER_PID[$1]}"; wait "${SERVER_PID[$1]}" || true; } 2>/dev/null
}

server_restart() {
  mv "$RUN/logs/server$1.log" "$RUN/logs/server$1.log.$(date +%s%N)"
  server_start "$1"
  server_ready "$1"
}

lab_up() {  # N servers and the client
  local n=$1 h
  bridge_up
  for h in $(seq 0 "$n"); do host_add "$h"; done
  for h in $(seq 1 "$n"); do server_start "$h"; done
  for h in $(seq 1 "$n"); do server_ready "$h"; done
}

lab_grow() {  # from the servers there are to N
  local have=$1 n=$2 h
  for h in $(seq $((have + 1)) "$n"); do host_add "$h"; done
  for h in $(seq $((have + 1)) "$n"); do server_start "$h"; done
  for h in $(seq $((have + 1)) "$n"); do server_ready "$h"; done
}

# ---- network conditions --------------------------------------------------------------

# Delay and jitter on host h's link, both directions: its veth moves to a bridge of its
# own with tap A; vde_switch serves A, wirefilter joins it to tap B on the lab's bridge.
lab_delay() {
  local h=$1 ms=$2 jitter=${3:-0} dir="$RUN/vde$1"
  lab_delay_off "$h"
  mkdir -p "$dir"
  ip tuntap add "ta$h" mode tap
  ip tuntap add "tb$h" mode tap
  ip link add "bd$h" type bridge
  ip link set "vh$h" nomaster
  ip link set "vh$h" master "bd$h"
  ip link set "ta$h" master "bd$h"
  ip link set "tb$h" master lab0
  ip link set "bd$h" up
  ip link set "ta$h" up
  ip link set "tb$h" up
  # Both read a pipe that a sleep holds open: a console that ends would end them.
  mkfifo "$dir/hold"
  sleep 1000000 >"$dir/hold" &
  HOLD_PID[$h]=$!
  started $!
  vde_switch --hub --tap "ta$h" --sock "$dir/sw" <"$dir/hold" >"$dir/switch.log" 2>&1 &
  VDE_PID[$h]=$!
  started $!
  wait_for_socket "$dir/sw"
  wirefilter -v "$dir/sw:tap://tb$h" -d "$ms+$jitter" <"$dir/hold" >"$dir/wire.log" 2>&1 &
  WIRE_PID[$h]=$!
  started $!
  sleep 0.3
}

wait_for_socket() {
  local i
  for i in $(seq 100); do [ -e "$1/ctl" ] && return 0; sleep 0.02; done
  echo "lab.sh: vde_switch made no socket at $1" >&2
  return 1
}

lab_delay_off() {
  local h=$1
  [ -n "${WIRE_PID[$h]:-}" ] || return 0
  {
    kill -9 "${WIRE_PID[$h]}" "${VDE_PID[$h]}" "${HOLD_PID[$h]}" || true
    wait "${WIRE_PID[$h]}" "${VDE_PID[$h]}" "${HOLD_PID[$h]}" || true
  } 2>/dev/null
  unset "WIRE_PID[$h]" "VDE_PID[$h]" "HOLD_PID[$h]"
  ip link del "ta$h" 2>/dev/null || true
  ip link del "tb$h" 2>/dev/null || true
  ip link set "vh$h" nomaster
  ip link set "vh$h" master lab0
  ip link del "bd$h" 2>/dev/null || true
  rm -rf "$RUN/vde$h"
}

# Loss and partitions in the host's own namespace: input and output of its lab interface.
nft_table() {
  in_host "$1" nft -f - <<EOF
table inet lab
delete table inet lab
table inet lab {
  chain input { type filter hook input priority 0; }
  chain output { type filter hook output priority 0; }
}
EOF
}

lab_loss() {  # host, percent (0: none); both directions of that host's link
  local h=$1 p=$2
  nft_table "$h"
  [ "$p" -eq 0 ] && return 0
  in_host "$h" nft add rule inet lab input iifname eth0 numgen random mod 100 \< "$p" drop
  in_host "$h" nft add rule inet lab output oifname eth0 numgen random mod 100 \< "$p" drop
}

lab_loss_all() {  # percent: every packet, at its receiver
  local p=$1 h
  for h in "${!HOST_PID[@]}"; do
    nft_table "$h"
    [ "$p" -eq 0 ] || in_host "$h" nft add rule inet lab input iifname eth0 \
      numgen random mod 100 \< "$p" drop
  done
}

lab_partition() {  # host, on|off
  nft_table "$1"
  if [ "$2" = on ]; then
    in_host "$1" nft add rule inet lab input iifname eth0 drop
    in_host "$1" nft add rule inet lab output oifname eth0 drop
  fi
}

# ---- workloads -------------------------------------------------------------------------

uris_of() {  # the devices of servers 1..N: every fourth server's is its tessik-sim
  local h
  for h in $(seq 1 "$1"); do
    if [ $((h % 4)) -eq 0 ]; then echo "ovra://$(addr_of "$h")/2"; else echo "ovra://$(addr_of "$h")/1"; fi
  done
}

scan_once() {  # servers expected, condition, file to append to
  local n=$1 condition=$2 file=$3 start end found
  start=$(date +%s%N)
  in_host 0 "$BIN/tessikctl/tessikctl" --json scan --window 1000 >"$RUN/scan.json" 2>"$RUN/scan.err" || true
  end=$(date +%s%N)
  found=$("$PY" -c 'import json,sys; print(len([s for s in json.load(open(sys.argv[1])) if s["code"] == 0]))' \
    "$RUN/scan.json" 2>/dev/null || echo 0)
  local ms=$(((end - start) / 1000000))
  echo "{\"servers\":$n,\"condition\":\"$condition\",\"found\":$found,\"seconds\":$((ms / 1000)).$(printf %03d $((ms % 1000)))}" >>"$file"
  printf '%8s %-10s %6s %8s\n' "$n" "$condition" "$found" "$(((end - start) / 1000000)) ms"
}

workload_discovery() {
  local file="$OUT/discovery.jsonl" have=0 n
  : >"$file"
  bridge_up
  host_add 0
  printf '%8s %-10s %6s %8s\n' servers condition found time
  for n in $SIZES; do
    lab_grow "$have" "$n"
    have=$n
    sleep 1
    scan_once "$n" none "$file"
    lab_delay 0 20 0
    scan_once "$n" delay20ms "$file"
    lab_delay_off 0
    lab_loss_all 1
    scan_once "$n" loss1% "$file"
    lab_loss_all 0
  done
}

load_run() {  # name, seconds, affected host address (or ""), URIs...
  local name=$1 seconds=$2 affected=$3
  shift 3
  local args=(--duration "$seconds" --json "$OUT/$name.json")
  [ -z "$affected" ] || args+=(--affected "$affected")
  in_host 0 "$BIN/lab/lab-load" "${args[@]}" "$@"
}

workload_load() {
  local seconds=${SECONDS_ARG:-20} have=0 n
  bridge_up
  host_add 0
  for n in $SIZES; do
    lab_grow "$have" "$n"
    have=$n
    echo "== load: $n servers, $n threads, $seconds s"
    # shellcheck disable=SC2046
    load_run "load-N$n" "$seconds" "" $(uris_of "$n")
  done
}

# One fault on server 1 (or on all) while every server is under load: at 10 s it begins,
# then it ends; afterwards a new open of server 1's device must work.
fault_run() {
  local fault=$1 n=$2 seconds=$3 target
  target=$(addr_of 1)
  local affected=$target
  case $fault in loss*) affected="" ;; esac
  echo "== fault $fault: $n servers under load for $seconds s"
  local args=(--duration "$seconds" --json "$OUT/fault-$fault.json")
  [ -z "$affected" ] || args+=(--affected "$affected")
  # shellcheck disable=SC2046
  nsenter "$(host_ns 0)" -- "$BIN/lab/lab-load" "${args[@]}" $(uris_of "$n") &
  local load=$!
  started $load
  sleep 10
  local begun
  begun=$(date +%s.%N)
  case $fault in
    kill) server_kill 1; sleep 5; server_restart 1 ;;
    partition) lab_partition 1 on; sleep 10; lab_partition 1 off ;;
    loss1) lab_loss_all 1; sleep 20; lab_loss_all 0 ;;
    loss5) lab_loss_all 5; sleep 20; lab_loss_all 0 ;;
    delay50) lab_delay 1 50 0; sleep 20; lab_delay_off 1 ;;
  esac
  local ended
  ended=$(date +%s.%N)
  wait "$load"
  local reopen=0
  in_host 0 "$BIN/tessikctl/tessikctl" "ovra://$target/1" status >/dev/null 2>&1 || reopen=$?
  "$PY" - "$OUT/fault-$fault.json" "$fault" "$reopen" "$begun" "$ended" <<'EOF'
import json, sys
path, fault, reopen, begun, ended = sys.argv[1:]
run = json.load(open(path))
run["fault"] = fault
run["next_open_exit"] = int(reopen)
run["fault_seconds"] = round(float(ended) - float(begun), 1)
json.dump(run, open(path, "w"))
EOF
  echo "next open of $target after the fault: exit status $reopen"
}

workload_faults() {
  local n=${SERVERS:-20} seconds=${SECONDS_ARG:-45} fault
  lab_up "$n"
  echo "== baseline: $n servers, no fault"
  # shellcheck disable=SC2046
  load_run "fault-none" "$seconds" "$(addr_of 1)" $(uris_of "$n")
  for fault in kill partition loss1 loss5 delay50; do fault_run "$fault" "$n" "$seconds"; done
  # Once more at the end: the machine's other work changes while the faults run.
  echo "== baseline again: $n servers, no fault"
  # shellcheck disable=SC2046
  load_run "fault-none-after" "$seconds" "$(addr_of 1)" $(uris_of "$n")
}

workload_soak() {
  local n=${SERVERS:-50} seconds=${SECONDS_ARG:-1800}
  lab_up "$n"
  # shellcheck disable=SC2046
  load_run "soak-N$n" "$seconds" "" $(uris_of "$n")
}

# The CI's lab: every check is a failure of the run.
workload_ci() {
  local n=5 failures=0
  lab_up "$n"
  sleep 1
  scan_once "$n" none "$OUT/ci-discovery.jsonl"
  fault_run kill "$n" 35
  "$PY" tools/lab/check.py "$OUT/ci-discovery.jsonl" "$OUT/fault-kill.json" "$n" || failures=1
  return $failures
}

# A shell with the lab's functions (lab_delay 3 20 5, lab_loss 3 1, lab_loss_all 5,
# lab_partition 3 on|off, in_host H COMMAND, server_kill 3, server_restart 3).
workload_shell() {
  local n=${SERVERS:-5} rc="$RUN/shellrc"
  lab_up "$n"
  {
    declare -p BIN RUN HOST_PID SERVER_PID SIM_PID VDE_PID WIRE_PID HOLD_PID STARTED
    declare -f host_ns in_host addr_of started wait_for_line wait_for_socket server_args \
      server_start server_ready server_kill server_restart lab_delay lab_delay_off nft_table \
      lab_loss lab_loss_all lab_partition
    # What the shell starts, it stops (the lab stops the rest).
    echo 'trap '"'"'for p in "${STARTED[@]}"; do kill -9 "$p" 2>/dev/null; done'"'"' EXIT'
    echo "PS1='lab> '"
  } >"$rc"
  echo "lab: $n servers at $(addr_of 1) .. $(addr_of "$n"); the client is $(addr_of 0)."
  echo "try: in_host 0 $BIN/tessikctl/tessikctl scan; exit ends the lab"
  bash --rcfile "$rc" -i || true
}

case $workload in
  discovery | load | faults | soak | ci | shell) "workload_$workload" ;;
  *) echo "lab.sh: unknown workload $workload" >&2; exit 2 ;;
esac
