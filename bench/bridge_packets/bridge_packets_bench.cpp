// Building one command request and parsing its reply, per protocol version, against the
// baseline of copying the same bytes into fresh vectors (the least any packet path does).
// Each protocol's "ratio" counter is its time over the baseline's, both timed in its run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bridge_protocol.h"

namespace {

using Bytes = std::vector<unsigned char>;

const DevId dev(7, 0x5678, 0x9ABC, 0x1234);

Bytes payload(const benchmark::State& state) {
    return Bytes(static_cast<size_t>(state.range(0)), 0x61);
}

Bytes reply_of(unsigned int version, const Bytes& answer) {
    const BridgeProtocol server(*version_table(version));
    return server.create_server_response(reply_type(server.table().command), 0, &dev, &answer);
}

using Clock = std::chrono::steady_clock;

void copy_request_and_reply(const Bytes& bytes, const Bytes& reply) {
    Bytes packet(bytes);
    Bytes body(reply.begin() + 32, reply.end());
    benchmark::DoNotOptimize(packet.data());
    benchmark::DoNotOptimize(body.data());
}

void BM_Baseline_CopyRequestAndReply(benchmark::State& state) {
    const Bytes bytes = payload(state);
    const Bytes reply(bytes.size() + 32, 0x61);
    for (auto _ : state) copy_request_and_reply(bytes, reply);
}

// The baseline of the same payload over as many rounds, in nanoseconds.
double baseline_ns(const Bytes& bytes, benchmark::IterationCount rounds) {
    const Bytes reply(bytes.size() + 32, 0x61);
    const auto start = Clock::now();
    for (benchmark::IterationCount i = 0; i < rounds; ++i) copy_request_and_reply(bytes, reply);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

template <unsigned int Version>
void BM_CommandExchange(benchmark::State& state) {
    const Bytes bytes = payload(state);
    BridgeProtocol client(*version_table(Version));
    const Bytes reply = reply_of(Version, bytes);
    unsigned int error = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        Bytes packet =
            client.create_cmd_request(dev, &bytes, static_cast<unsigned int>(bytes.size()));
        Parsed parsed;
        error |= client.parse_reply(reply, parsed);
        benchmark::DoNotOptimize(packet.data());
        benchmark::DoNotOptimize(parsed.body.data());
    }
    const double exchange_ns =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    if (error != 0) {
        state.SkipWithError("reply did not parse");
        return;
    }
    state.counters["ratio"] = exchange_ns / baseline_ns(bytes, state.iterations());
}

}  // namespace

BENCHMARK(BM_Baseline_CopyRequestAndReply)->Arg(6)->Arg(256)->Arg(4096);
BENCHMARK_TEMPLATE(BM_CommandExchange, 1)->Arg(6)->Arg(256)->Arg(4096);
BENCHMARK_TEMPLATE(BM_CommandExchange, 2)->Arg(6)->Arg(256)->Arg(4096);
BENCHMARK_TEMPLATE(BM_CommandExchange, 3)->Arg(6)->Arg(256)->Arg(4096);
