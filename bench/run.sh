#!/usr/bin/env bash
# Builds the default preset's benchmarks, runs them pinned and prints the node network's
# table of figures (figure | baseline | measured | target), each figure the median of
# several runs and each ratio taken against its baseline measured in the same run.
#
# Usage: bench/run.sh [--runs N] [--busy] [--baseline BUILD_DIR]
#   --runs N      runs of each benchmark program (default 3)
#   --busy        keeps a spinning load of the lowest priority (SCHED_IDLE) on every pinned
#                 CPU, so that no core sleeps between wake-ups; without it the cores idle,
#                 and each wake-up costs more. The table says which.
#   --baseline    the build tree of an earlier commit that has the same benchmarks; its
#                 runs alternate with this tree's, and its figures fill the baseline
#                 column (without it the column shows "-")
# TK_BENCH_CPUS   the CPUs the runs are pinned to (taskset; default 2-9)
# TK_JOBS         parallel build jobs (default 6)
#
# Needs root: the benchmarks move into network namespaces of their own for the node port.
# A new row is one function below that prints a line through `row`, and its name in ROWS.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
tk_install_packages "${TK_PACKAGES_BENCH[@]}"

runs=3
busy=false
baseline=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --busy) busy=true; shift ;;
    --baseline) baseline=$(cd "$2" && pwd); shift 2 ;;
    *) echo "usage: bench/run.sh [--runs N] [--busy] [--baseline BUILD_DIR]" >&2; exit 2 ;;
  esac
done
cpus=${TK_BENCH_CPUS:-2-9}
build=build/default
out=$(mktemp -d)
spinners=()
stop_spinners() {
  local pid
  for pid in "${spinners[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap 'stop_spinners; rm -rf "$out"' EXIT

# The CPUs of a taskset list (2-9,12 gives 2 ... 9 12).
cpu_list() {
  local part
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}
if $busy; then
  for cpu in $(cpu_list "$cpus"); do
    taskset -c "$cpu" chrt --idle 0 sh -c 'while :; do :; done' &
    spinners+=($!)
  done
fi
cores=$($busy && echo "busy (a SCHED_IDLE spinner on each)" || echo "idle")

if [ ! -f "$build/CMakeCache.txt" ]; then cmake --preset default >/dev/null; fi
cmake --build --preset default -j "${TK_JOBS:-6}" --target quorl_bench \
  korvex_bench tessik_round_trip_bench tessik_no_device_bench tessik_ovra_round_trip_bench \
  tessik_status_page_bench >/dev/null

# The programs of one run after the node network's: the path below a build tree, then its
# own arguments.
PROGRAMS=(
  "bench/korvex/korvex_bench"
  "bench/tessik/tessik_ovra_round_trip_bench"
  "bench/tessik/tessik_round_trip_bench --benchmark_filter=^BM_PairedGsts/"
  "bench/tessik/tessik_no_device_bench"
  "bench/tessik/tessik_status_page_bench"
)

# programs_of BUILD_DIR: the programs of one run of that tree, one a line. The node
# network's benchmarks are one program, quorl_bench; a tree from before holds them in two,
# quorl_wire_bench and a quorl_bench of its own whose round trips are the figures the
# other lacks. Which one a tree has, its quorl_bench's list says (a stale binary beside
# it is not asked).
programs_of() {
  local listed
  listed=$("$1/bench/quorl/quorl_bench" --benchmark_list_tests --benchmark_filter='^BM_Scale/' \
    2>/dev/null || true)
  if [[ $listed == BM_Scale/* ]]; then
    echo "bench/quorl/quorl_bench"
  else
    echo "bench/quorl/quorl_wire_bench"
    echo "bench/quorl/quorl_bench --benchmark_filter=^BM_RoundTrip64_"
  fi
  printf '%s\n' "${PROGRAMS[@]}"
}

# run_once TREE BUILD_DIR I: run I of one tree's programs, each one's JSON in
# $out/wire-TREE-rI-NAME.json; a program the tree lacks is skipped.
run_once() {
  local tree=$1 dir=$2 i=$3 entry program name
  echo "  $tree: run $i of $runs" >&2
  while read -r entry; do
    read -r program args <<<"$entry"
    name=$(basename "$program")
    [ -x "$dir/$program" ] || continue
    # shellcheck disable=SC2086 # the arguments are words of their own
    taskset -c "$cpus" "$dir/$program" $args --benchmark_format=json \
      --benchmark_out="$out/wire-$tree-r$i-$name.json" </dev/null >/dev/null \
      2>"$out/wire-$tree-r$i-$name.log" ||
      echo "  $tree: $name run $i failed: $(tail -n 3 "$out/wire-$tree-r$i-$name.log")" >&2
  done < <(programs_of "$dir")
}
echo "Running the benchmarks ($runs runs each, pinned to CPUs $cpus)..." >&2
for i in $(seq 1 "$runs"); do
  # Alternating the trees spreads the machine's other load over both alike.
  if [ -n "$baseline" ]; then run_once baseline "$baseline" "$i"; fi
  run_once measured "$build" "$i"
done

# fig TREE BENCHMARK FIELD: the figure of one tree, empty when it was not measured.
fig() {
  python3 bench/figures.py "$2" "$3" "$out"/wire-"$1"-r*.json
}
# calc FORMAT VALUE...: FORMAT with {v[expression]:format} fields over a, b, c, d (the
# values in order); empty when a value is missing or the arithmetic fails.
calc() {
  local format=$1 v
  shift
  for v in "$@"; do [ -n "$v" ] || return 0; done
  python3 - "$format" "$@" <<'PY' 2>/dev/null || true
import sys
names = dict(zip("abcd", map(float, sys.argv[2:])))
class Eval:
    def __getitem__(self, expression):
        return eval(expression, {"min": min, "max": max}, names)
print(sys.argv[1].format(v=Eval()))
PY
}
row() {
  printf '| %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4"
}
# cell TREE FORMAT BENCH FIELD [BENCH FIELD...]: one tree's figure, "-" when not measured.
cell() {
  local tree=$1 format=$2 values=() text
  shift 2
  while [ $# -ge 2 ]; do
    values+=("$(fig "$tree" "$1" "$2")")
    shift 2
  done
  text=$(calc "$format" "${values[@]}")
  printf '%s' "${text:--}"
}
# figure_row TITLE TARGET FORMAT BENCH FIELD...: one row, both trees' cells.
figure_row() {
  local title=$1 target=$2
  shift 2
  row "$title" "$(cell baseline "$@")" "$(cell measured "$@")" "$target"
}

row_throughput_one_link() {
  figure_row "64 KiB frames, one link / plain TCP (or one core's AES-128-GCM if lower)" ">= 0.6" \
    "{v[a/min(b,c)]:.2f} ({v[a/1e6]:.0f} MB/s)" BM_Throughput64K_Quorl bytes_per_second \
    BM_Throughput64K_Tcp bytes_per_second BM_Seal64K_AesGcm bytes_per_second
}
# The one-link row's two anchors: the bare work of a link over plain TCP, and TLS.
row_throughput_one_link_sealed() {
  figure_row "64 KiB frames, one link / plain TCP that seals and opens the same frames, one thread at each end" \
    "-" "{v[a/b]:.2f} ({v[b/1e6]:.0f} MB/s)" BM_Throughput64K_Quorl bytes_per_second \
    BM_Throughput64K_TcpSealed bytes_per_second
}
row_throughput_one_link_tls() {
  figure_row "64 KiB frames, one link / TLS 1.3 (PSK, AES-128-GCM) on one connection" \
    "-" "{v[a/b]:.2f} ({v[b/1e6]:.0f} MB/s)" BM_Throughput64K_Quorl bytes_per_second \
    BM_Throughput64K_Tls bytes_per_second
}
row_throughput_four_links() {
  figure_row "64 KiB frames, four links, four sender threads / plain TCP on four connections" \
    ">= 0.5, and >= 2.5 x one link" "{v[a/b]:.2f} ({v[a/c]:.1f} x one link)" \
    BM_Throughput64K_Quorl4 bytes_per_second BM_Throughput64K_Tcp4 bytes_per_second \
    BM_Throughput64K_Quorl bytes_per_second
}
row_connect_vs_tls() {
  figure_row "connect with the handshake / TLS 1.3 PSK handshake (TCP connect + SSL_connect, psk_ke)" \
    "< 0.5" "{v[a/b]:.2f} ({v[a/1e3]:.0f} us against {v[b/1e3]:.0f})" \
    BM_Connect_Quorl real_time BM_Connect_TlsPsk real_time
}
row_round_trip_while_connecting() {
  figure_row "64-byte round trip on a link while another thread connects (ratio to idle)" \
    "<= 1.2 x idle" \
    "p50 {v[a]:.0f} us ({v[a/c]:.2f}), p99 {v[b]:.0f} us ({v[b/d]:.2f}); idle p50 {v[c]:.0f}, p99 {v[d]:.0f}" \
    BM_RoundTrip64_WhileConnecting p50_us BM_RoundTrip64_WhileConnecting p99_us \
    BM_RoundTrip64_Idle p50_us BM_RoundTrip64_Idle p99_us
}
row_connect_time_by_link_number() {
  figure_row "connect time of link 1000 / link 10" "1.0 (flat), up to 10,000 links" \
    "{v[a/c]:.2f} (link 10000 / 10: {v[b/c]:.2f}; {v[c]:.0f} us at link 10)" \
    BM_Scale connect_us_1000 BM_Scale connect_us_10000 BM_Scale connect_us_10
}
row_burst() {
  figure_row "burst: 32 client nodes connecting at once, connects that stall > 1 s" "0" \
    "{v[a]:.0f} of {v[b]:.0f} ({v[c]:.0f} failed)" \
    BM_Burst32 stalls BM_Burst32 connects BM_Burst32 failures
}
row_scale_links() {
  figure_row "scale: links open from 8 client nodes to one server node; server threads" \
    "10,000" "{v[a]:.0f} links, {v[b]:.0f} threads" \
    BM_Scale links_open BM_Scale server_threads_10000
}
row_scale_memory() {
  figure_row "scale: RSS per link at 10,000 links" "-" \
    "client {v[a]:.0f} KiB, server {v[b]:.0f} KiB" \
    BM_Scale client_kb_per_link_10000 BM_Scale server_kb_per_link_10000
}
row_scale_round_trip() {
  figure_row "scale: 64-byte round trip with 10,000 links open" "-" \
    "{v[a]:.0f} us ({v[a/b]:.2f} x with 10 links)" BM_Scale rtt_us_10000 BM_Scale rtt_us_10
}
# The bridge rows: the ratio of the medians of paired round trips, nothing else.
row_gsts_ovra_simulated() {
  figure_row "tessik \"gsts\" over ovra: to ovra-server --simulate / TCP ping-pong" \
    "<= 1.25 busy, <= 1.1 idle" "{v[a]:.2f}" BM_PairedOvraGsts ratio
}
row_gsts_ovra_udp() {
  figure_row "tessik \"gsts\" over ovra: to a udp: device behind the server / (TCP ping-pong + raw UDP exchange)" \
    "<= 1.1" "{v[a]:.2f}" BM_PairedOvraUdpGsts ratio
}
row_gsts_ovra_udp_socat() {
  figure_row "tessik \"gsts\" over ovra: to a udp: device behind the server / socat TCP relay in front of it" \
    "< 0.7" "{v[a]:.2f}" BM_PairedOvraUdpGstsVersusSocat ratio
}
row_open_close() {
  figure_row "korvex_open_device_connection + close / TLS 1.3 psk_dhe_ke connect + one round trip" \
    "<= 1.0" "{v[a]:.2f} ({v[b]:.0f} us, open {v[c]:.0f}; TLS {v[d]:.0f} us)" \
    BM_OpenClose_VersusTcpConnect ratio_tls BM_OpenClose_VersusTcpConnect korvex_median_us \
    BM_OpenClose_VersusTcpConnect open_median_us BM_OpenClose_VersusTcpConnect tls_median_us
}
row_open_close_tcp() {
  figure_row "korvex_open_device_connection + close / bare TCP connect + close" "-" \
    "{v[a]:.1f} ({v[b]:.0f} us against {v[c]:.0f})" BM_OpenClose_VersusTcpConnect ratio \
    BM_OpenClose_VersusTcpConnect korvex_median_us BM_OpenClose_VersusTcpConnect tcp_median_us
}
row_quorl_round_trip() {
  figure_row "quorl 64-byte round trip / TCP ping-pong" "<= 1.15" \
    "{v[a/b]:.2f} ({v[a/1e3]:.1f} us against {v[b/1e3]:.1f})" BM_RoundTrip64_Quorl real_time \
    BM_RoundTrip64_Tcp real_time
}
row_hardened_throughput() {
  figure_row "64 KiB frames, one hardened link / one described link; / plain TCP that seals and opens the same frames" \
    ">= 0.9; >= 0.85" "{v[a/b]:.2f}; {v[a/c]:.2f} ({v[a/1e6]:.0f} MB/s)" \
    BM_Throughput64K_Hardened bytes_per_second BM_Throughput64K_Quorl bytes_per_second \
    BM_Throughput64K_TcpSealed bytes_per_second
}
row_hardened_four_links() {
  figure_row "64 KiB frames, four hardened links, four sender threads / one hardened link" ">= 3" \
    "{v[a/b]:.2f} ({v[a/1e6]:.0f} MB/s)" \
    BM_Throughput64K_Hardened4 bytes_per_second BM_Throughput64K_Hardened bytes_per_second
}
row_hardened_connect() {
  figure_row "hardened connect / TLS 1.3 PSK handshake, psk_dhe_ke over X25519 (TCP connect + SSL_connect)" \
    "<= 1.1" "{v[a/b]:.2f} ({v[a/1e3]:.0f} us against {v[b/1e3]:.0f})" \
    BM_Connect_Hardened real_time BM_Connect_TlsPskDhe real_time
}
row_hardened_round_trip() {
  figure_row "64-byte round trip on a hardened link / the same over plain TCP with TCP_NODELAY (p50)" \
    "<= 1.3" "{v[a/b]:.2f} ({v[a]:.0f} us against {v[b]:.0f}; described link {v[c]:.0f})" \
    BM_RoundTrip64_Hardened p50_us BM_RoundTrip64_TcpNoDelay p50_us BM_RoundTrip64_Idle p50_us
  figure_row "64-byte round trip by call (the caller reads its reply) on a hardened link / TCP_NODELAY (p50)" \
    "<= 1.3" "{v[a/b]:.2f} ({v[a]:.0f} us against {v[b]:.0f}; described link {v[c]:.0f})" \
    BM_RoundTrip64_CallHardened p50_us BM_RoundTrip64_TcpNoDelay p50_us BM_RoundTrip64_Call p50_us
}
row_hardened_scale() {
  figure_row "scale: hardened links open from 8 client nodes to one server node; connect time link 10000 / 10" \
    "10,000" "{v[a]:.0f} links, {v[b/c]:.2f} ({v[c]:.0f} us at link 10)" \
    BM_ScaleHardened links_open BM_ScaleHardened connect_us_10000 BM_ScaleHardened connect_us_10
}
row_gsts_udp() {
  figure_row "tessik \"gsts\" over UDP / raw client with the same datagrams" "<= 1.03" \
    "{v[a]:.3f} ({v[b/1e3]:.1f} us against {v[c/1e3]:.1f})" \
    BM_PairedGsts ratio BM_PairedGsts tessik_ns BM_PairedGsts raw_ns
}
row_gsts_no_device() {
  figure_row "tessik \"gsts\" to a UDP port where nothing listens: time to TESSIK_NO_DEVICE" \
    "< 0.1 s" "median {v[a/1e3]:.0f} us, slowest {v[b/1e6]:.2f} ms" \
    BM_PairedGstsToAClosedPort tessik_ns BM_PairedGstsToAClosedPort tessik_max_ns
}

row_status_page() {
  figure_row "ovra-server \"gsts\" with --http polled each second / without --http" ">= 0.95" \
    "{v[a]:.3f} (idle {v[b]:.3f}; {v[c]:.0f} gsts/s without; bookkeeping {v[d]*100:.2f}% of one)" \
    BM_GstsWithStatusPage polled_ratio BM_GstsWithStatusPage idle_ratio \
    BM_GstsWithStatusPage off_per_s BM_StatsBookkeeping share_of_round_trip
}

ROWS=(row_throughput_one_link row_throughput_one_link_sealed row_throughput_one_link_tls
  row_throughput_four_links row_connect_vs_tls
  row_round_trip_while_connecting row_connect_time_by_link_number row_burst
  row_scale_links row_scale_memory row_scale_round_trip row_quorl_round_trip
  row_hardened_throughput row_hardened_four_links row_hardened_connect row_hardened_round_trip
  row_hardened_scale row_gsts_udp row_gsts_no_device row_gsts_ovra_simulated row_gsts_ovra_udp
  row_gsts_ovra_udp_socat row_open_close row_open_close_tcp row_status_page)

echo
echo "Medians of $runs runs, pinned to CPUs $cpus, cores $cores, ratios from the same run$([ -n "$baseline" ] && echo "; baseline: $baseline")"
echo
row figure baseline measured target
row --- --- --- ---
for r in "${ROWS[@]}"; do "$r"; done
