// The road of one photo inside the process, for a 12-megapixel JPEG: from the
// moment a pull answer's body is in memory to the moment its acknowledgement
// reaches the relay (a loopback fake), with auto-paste off and the real GTK
// clipboard writer on a private Xvfb of this run, whose main loop runs on a
// thread of its own as the application's main thread does. Beside it, in the
// same run, the parts that do the real work, each measured alone: decryption,
// TurboJPEG's decode (to RGB, into a buffer whose pages are already mapped)
// and the two file writes as the inbox makes them (the photo, then
// latest.jpg replaced by rename). overhead_ratio = road / parts.
//
// Each iteration's road time is the benchmark's (manual) time; recorded_ms
// adds the record with the snapshot and both events, which follow the
// acknowledgement.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/runtime_state.hpp"
#include "app/shared_state.hpp"
#include "app_process.hpp"
#include "common/files.hpp"
#include "decode_floor.hpp"
#include "gtk_ui_thread.hpp"
#include "relay/frame.hpp"
#include "relay/relay_worker.hpp"
#include "support/frame_maker.hpp"
#include "support/jpeg_fixtures.hpp"
#include "support/loopback_server.hpp"
#include "support/recording_app.hpp"
#include "support/sample_config.hpp"
#include "support/scoped_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pixlatch;
using Clock = std::chrono::steady_clock;

constexpr char kRoom[] = "0123456789abcdef0123456789abcdef";
constexpr char kKey[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void BM_PhotoRoad12Megapixels(benchmark::State& state) {
  const testing::ScopedHome home;
  if (!pixlatch::bench::start_gtk_ui_thread()) return state.SkipWithError("GTK cannot open the display");
  test::FakeRelay relay(kRoom);
  bench::DecodeFloor floor;

  const Bytes jpeg = test_support::make_photo_jpeg(4032, 3024);
  const std::string frame = test::make_frame(R"({"w":4032,"h":3024})", jpeg, kKey);

  config::AppConfig config = testing::sample_config(relay.base_url());
  config.room_id = kRoom;
  config.key_b64 = kKey;
  config.auto_paste = false;

  relay::WorkerContext context;
  context.app = std::make_shared<testing::RecordingApp>();
  context.state = app::make_shared_state(app::make_initial_state(config));
  context.generation = 1;
  const relay::PassCopies pass{relay.base_url(), kRoom, kKey, testing::kSampleDeviceHash, false};

  const fs::path parts_dir = home.path() / "parts";
  std::error_code ignored;
  fs::create_directories(parts_dir, ignored);

  double road_ms = 0, recorded_ms = 0, decrypt_ms = 0, decode_ms = 0, writes_ms = 0;
  std::uint64_t photos = 0;
  for (auto _ : state) {
    const std::string blob = "blob-" + std::to_string(photos++);
    const Clock::time_point body_in = Clock::now();
    const relay::AfterPass after = relay::handle_frame(context, pass, as_bytes(frame), blob);
    const Clock::time_point recorded = Clock::now();
    const auto acks = relay.acks();
    if (after != relay::AfterPass::next_pass || acks.empty() || acks.back().path != relay.ack_path_prefix() + blob ||
        acks.back().body != R"({"ack":true})") {
      state.SkipWithError("the photo was not delivered");
      break;
    }
    const double road = ms_between(body_in, acks.back().received);
    state.SetIterationTime(road / 1000.0);
    road_ms += road;
    recorded_ms += ms_between(body_in, recorded);

    // The parts alone, on the same bytes.
    Clock::time_point started = Clock::now();
    const Result<relay::DecryptedFrame> decrypted = relay::decrypt_wire_payload(as_bytes(frame), kKey);
    decrypt_ms += ms_between(started, Clock::now());
    if (!decrypted) {
      state.SkipWithError(decrypted.error().c_str());
      break;
    }
    const std::optional<double> decoded = floor.decode_ms(decrypted->image);
    if (!decoded) {
      state.SkipWithError("TurboJPEG cannot decode the photo");
      break;
    }
    decode_ms += *decoded;
    started = Clock::now();
    (void)write_whole_file(parts_dir / "photo.jpg", as_text(decrypted->image));
    (void)replace_owned_file(parts_dir / "latest.jpg", as_text(decrypted->image), std::nullopt);
    writes_ms += ms_between(started, Clock::now());
  }
  if (photos == 0) return;
  const double n = static_cast<double>(photos);
  const double parts_ms = (decrypt_ms + decode_ms + writes_ms) / n;
  state.counters["road_ms"] = road_ms / n;
  state.counters["recorded_ms"] = recorded_ms / n;
  state.counters["decrypt_ms"] = decrypt_ms / n;
  state.counters["decode_ms"] = decode_ms / n;
  state.counters["writes_ms"] = writes_ms / n;
  state.counters["parts_ms"] = parts_ms;
  state.counters["overhead_ratio"] = (road_ms / n) / parts_ms;
  state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
}
BENCHMARK(BM_PhotoRoad12Megapixels)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  pixlatch::bench::PrivateXServer server;
  if (!server.ok()) {
    std::fprintf(stderr, "photo_road_bench: Xvfb did not start\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
