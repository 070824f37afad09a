// What one UI snapshot costs, beside the parts it is made of, with a full
// inbox (30 photos) and both agent tool files present, so that every part
// does all of its work.
#include <stdlib.h>

#include <string>

#include <benchmark/benchmark.h>

#include "agent/registration_check.hpp"
#include "app/qr_svg.hpp"
#include "app/runtime_state.hpp"
#include "app/ui_state.hpp"
#include "autopaste/accessibility.hpp"
#include "config/identity.hpp"
#include "relay/inbox.hpp"
#include "support/sample_config.hpp"
#include "support/scoped_home.hpp"

namespace {

using namespace pixlatch;

struct Fixture {
  testing::ScopedHome home;
  app::RuntimeState state;

  Fixture() {
    // DISPLAY names the X server in a Unix desktop session. With it unset for the whole process,
    // measured code that looks for one finds none, whatever session the benchmark is started from.
    unsetenv("DISPLAY");
    config::AppConfig config = pixlatch::testing::sample_config("https://relay.pixlatch.app");
    config.region_mode = "global";
    config.cn_url = "https://cn.relay.pixlatch.app:9443";
    state = app::make_initial_state(config);
    // One 300 KiB filler string serves as the content of every photo; it is not a decodable JPEG.
    const std::string photo(300 * 1024, 'j');
    for (int i = 0; i < 30; ++i) {
      // Adding 10000 keeps the counter five digits wide, so the names run from
      // photo-1700000010000.jpg to photo-1700000010029.jpg and sort as text in the same order as
      // by number.
      const std::string name = "photo-17000000" + std::to_string(10000 + i) + ".jpg";
      home.write(".pixlatch/inbox/" + name, photo);
      state.snap_dimensions.push_back({name, 3024, 4032});
    }
    // A 31st file in the inbox, with no entry in snap_dimensions.
    home.write(".pixlatch/inbox/latest.jpg", photo);
    // Cursor's file without the entry, so that Codex's file is read too.
    std::string cursor = R"({"mcpServers":{)";
    // Each generated server ends in a comma; the "last" member added after the loop takes none,
    // which keeps the document valid JSON.
    for (int i = 0; i < 20; ++i) cursor += R"("server)" + std::to_string(i) + R"(":{"command":"npx","args":["-y","tool"]},)";
    cursor += R"("last":{}}})";
    home.write(".cursor/mcp.json", cursor);
    // Holds the text that check_mcp_installed looks for second, so the check reads both files and
    // still ends in true.
    home.write(".codex/config.toml", "model = \"o3\"\n\n[mcp_servers.pixlatch]\ncommand = \"node\"\n");
  }
};

// Built on the first call and shared by the benchmarks after that, so the files are written once
// per process.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_BuildUiState(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(app::build_ui_state(fixture().state));
}
BENCHMARK(BM_BuildUiState);

void BM_BuildAndSerializeUiState(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(app::serialize_ui_state(app::build_ui_state(fixture().state)));
}
BENCHMARK(BM_BuildAndSerializeUiState);

void BM_SerializeUiState(benchmark::State& s) {
  // Built once ahead of the loop, so that only serialisation is timed.
  const app::UiState ui = app::build_ui_state(fixture().state);
  for (auto _ : s) benchmark::DoNotOptimize(app::serialize_ui_state(ui));
}
BENCHMARK(BM_SerializeUiState);

void BM_RenderQrSvg(benchmark::State& s) {
  const app::RuntimeState& state = fixture().state;
  const std::string url = app::make_pairing_url(state.active_relay_url, state.config.room_id, state.config.key_b64);
  for (auto _ : s) benchmark::DoNotOptimize(app::render_qr_svg(url));
}
BENCHMARK(BM_RenderQrSvg);

void BM_ListRecentSnaps(benchmark::State& s) {
  const app::RuntimeState& state = fixture().state;
  for (auto _ : s) benchmark::DoNotOptimize(relay::list_recent_snaps(state.snap_dimensions, 6));
}
BENCHMARK(BM_ListRecentSnaps);

void BM_ComputeKeyFingerprint(benchmark::State& s) {
  const std::string& key = fixture().state.config.key_b64;
  for (auto _ : s) benchmark::DoNotOptimize(config::compute_key_fingerprint(key));
}
BENCHMARK(BM_ComputeKeyFingerprint);

void BM_CheckMcpInstalled(benchmark::State& s) {
  // Called only for its effect: the files must exist before the loop even when a filter runs this
  // benchmark alone.
  fixture();
  for (auto _ : s) benchmark::DoNotOptimize(agent::check_mcp_installed());
}
BENCHMARK(BM_CheckMcpInstalled);

void BM_IsAccessibilityTrusted(benchmark::State& s) {
  fixture();
  for (auto _ : s) benchmark::DoNotOptimize(autopaste::is_accessibility_trusted());
}
BENCHMARK(BM_IsAccessibilityTrusted);

}  // namespace

BENCHMARK_MAIN();
