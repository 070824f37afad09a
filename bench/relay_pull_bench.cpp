// Pull round trips against a loopback relay: through one client instance that
// keeps its connection alive, and through a new instance (a new connection)
// for every pull.

#include <benchmark/benchmark.h>

#include <string>

#include "relay/relay_protocol.hpp"
#include "support/loopback_server.hpp"

namespace {

using pixlatch::relay::PullResult;

constexpr char kRoom[] = "0123456789abcdef0123456789abcdef";
constexpr char kDevice[] = "dev_0123456789abcdef0123";
constexpr std::size_t kFrameBytes = 4096;

// Answers every pull at once with a frame.
struct FrameRelay {
  pixlatch::test::LoopbackServer server;
  FrameRelay() {
    pixlatch::test::Answer frame;
    frame.body = std::string(kFrameBytes, 'f');
    frame.headers = {{"X-Blob-Id", "blob"}};
    server.set_fallback("/api/relay/", frame);
  }
};

const pixlatch::test::LoopbackServer& relay() {
  static FrameRelay relay;
  return relay.server;
}

void pull_or_fail(benchmark::State& state, pixlatch::relay::HttpClient& client) {
  const PullResult result = pixlatch::relay::pull_frame(client, relay().base_url(), kRoom, kDevice);
  if (result.outcome != PullResult::Outcome::frame || result.frame.size() != kFrameBytes) {
    state.SkipWithError("the pull did not deliver the frame");
  }
}

void BM_PullKeptAlive(benchmark::State& state) {
  pixlatch::relay::HttpClient client = pixlatch::relay::make_pull_client();
  for (auto _ : state) pull_or_fail(state, client);
}
BENCHMARK(BM_PullKeptAlive)->UseRealTime();

void BM_PullNewConnection(benchmark::State& state) {
  for (auto _ : state) {
    pixlatch::relay::HttpClient client = pixlatch::relay::make_pull_client();
    pull_or_fail(state, client);
  }
}
BENCHMARK(BM_PullNewConnection)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
