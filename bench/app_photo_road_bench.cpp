// The road of a photo through the real application, seen from outside as the
// relay sees it: the glintway binary on a private Xvfb of this run, with a
// fresh HOME whose config.json points both relays at a loopback fake and
// turns auto-paste off. The fake answers a pull with the encrypted frame of a
// 12-megapixel 4:2:0 photo (about 2.2 MB); the road runs from the moment the
// fake has handed the answer's last byte to the connection to the moment the
// frame's acknowledgement arrives. Between the application's photos, this
// process measures the floor of the same photo: its decryption and
// TurboJPEG's decode alone. road_ratio = road / (decrypt + decode).
//
// Each photo goes out once the application has pulled again and its page
// has had a moment to render the previous photo's events, so one photo is
// on the road at a time. The first photo is not counted.
//
// app_memory_after_a_large_photo: resident memory of the application after
// two ordinary photos, after one 8000 × 8000 greyscale photo (the largest
// that the decode limits let through) and after three more ordinary photos.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app_process.hpp"
#include "decode_floor.hpp"
#include "relay/frame.hpp"
#include "support/frame_maker.hpp"
#include "support/jpeg_fixtures.hpp"
#include "support/loopback_server.hpp"

namespace {

using namespace std::chrono_literals;
using namespace pixlatch;
using bench::AppHome;
using bench::Child;
using Clock = std::chrono::steady_clock;

constexpr char kRoom[] = "0123456789abcdef0123456789abcdef";
constexpr char kKey[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
constexpr auto kPatience = 30s;
// Long enough for the page to render a photo's two events.
constexpr auto kSettle = 300ms;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The application under a fake relay, waiting in its first long poll.
class RunningApp {
 public:
  RunningApp()
      : relay_(kRoom, 20s),
        home_(relay_, kKey),
        app_({PIXLATCH_APP_BINARY}, bench::child_environment(home_.path()), false) {}

  std::optional<std::string> start_problem() const {
    if (!home_.ok()) return "cannot set up a home directory";
    if (!app_.started()) return "glintway did not start";
    if (!relay_.wait_for_pulls(1, kPatience)) return "glintway never pulled";
    return std::nullopt;
  }

  // Answers the pending pull with `frame` and waits for its acknowledgement
  // and the next pull. The road's time, or nothing when the photo was not
  // acknowledged as delivered.
  std::optional<double> deliver(const std::string& frame) {
    const std::size_t delivered = relay_.acks().size();
    const std::string blob = "blob-" + std::to_string(delivered);
    auto sent = std::make_shared<std::atomic<Clock::rep>>(0);
    test::Answer answer = test::FakeRelay::frame_answer(frame, blob);
    answer.on_sent = [sent](Clock::time_point at) { sent->store(at.time_since_epoch().count()); };
    relay_.queue_pull(std::move(answer));
    if (!relay_.wait_for_acks(delivered + 1, kPatience)) return std::nullopt;
    const test::RecordedRequest ack = relay_.acks().back();
    if (ack.path != relay_.ack_path_prefix() + blob || ack.body != R"({"ack":true})" || sent->load() == 0) {
      std::fprintf(stderr, "app_photo_road_bench: acknowledgement %s %s\n", ack.path.c_str(), ack.body.c_str());
      return std::nullopt;
    }
    if (!relay_.wait_for_pulls(delivered + 2, kPatience)) return std::nullopt;
    std::this_thread::sleep_for(kSettle);
    return ms_between(Clock::time_point(Clock::duration(sent->load())), ack.received);
  }

  std::optional<bench::ResidentMemory> memory() const { return bench::resident_memory(app_.pid()); }

 private:
  test::FakeRelay relay_;
  AppHome home_;
  Child app_;
};

const std::string& photo_frame() {
  static const std::string frame =
      test::make_frame(R"({"w":4032,"h":3024})", test_support::make_photo_jpeg(4032, 3024), kKey);
  return frame;
}

void app_photo_road(benchmark::State& state) {
  RunningApp app;
  if (auto problem = app.start_problem()) return state.SkipWithError(problem->c_str());
  const std::string& frame = photo_frame();
  if (!app.deliver(frame)) return state.SkipWithError("the first photo was not delivered");

  bench::DecodeFloor floor;
  double road_ms = 0, decrypt_ms = 0, decode_ms = 0;
  int photos = 0;
  for (auto _ : state) {
    const std::optional<double> road = app.deliver(frame);
    if (!road) return state.SkipWithError("a photo was not delivered");
    state.SetIterationTime(*road / 1000.0);
    road_ms += *road;

    const Clock::time_point started = Clock::now();
    const Result<relay::DecryptedFrame> decrypted = relay::decrypt_wire_payload(as_bytes(frame), kKey);
    decrypt_ms += ms_between(started, Clock::now());
    if (!decrypted) return state.SkipWithError(decrypted.error().c_str());
    const std::optional<double> decoded = floor.decode_ms(decrypted->image);
    if (!decoded) return state.SkipWithError("TurboJPEG cannot decode the photo");
    decode_ms += *decoded;
    ++photos;
  }
  const double n = photos;
  state.counters["road_ms"] = road_ms / n;
  state.counters["decrypt_ms"] = decrypt_ms / n;
  state.counters["decode_ms"] = decode_ms / n;
  state.counters["floor_ms"] = (decrypt_ms + decode_ms) / n;
  state.counters["road_ratio"] = road_ms / (decrypt_ms + decode_ms);
  if (auto memory = app.memory()) {
    state.counters["rss_mib"] = memory->now_mib;
    state.counters["peak_rss_mib"] = memory->peak_mib;
  }
}
BENCHMARK(app_photo_road)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

void app_memory_after_a_large_photo(benchmark::State& state) {
  for (auto _ : state) {
    RunningApp app;
    if (auto problem = app.start_problem()) return state.SkipWithError(problem->c_str());
    const std::string large =
        test::make_frame(R"({"w":8000,"h":8000})", test_support::make_jpeg(8000, 8000, test_support::JpegColour::grey), kKey);
    const auto deliver = [&](const std::string& frame, int times) {
      for (int i = 0; i < times; ++i) {
        if (!app.deliver(frame)) return false;
      }
      return true;
    };
    if (!deliver(photo_frame(), 2)) return state.SkipWithError("an ordinary photo was not delivered");
    const auto before = app.memory();
    if (!deliver(large, 1)) return state.SkipWithError("the large photo was not delivered");
    const auto after_large = app.memory();
    if (!deliver(photo_frame(), 3)) return state.SkipWithError("an ordinary photo was not delivered");
    const auto after = app.memory();
    if (!before || !after_large || !after) return state.SkipWithError("cannot read the application's memory");
    state.counters["rss_before_mib"] = before->now_mib;
    state.counters["rss_after_large_mib"] = after_large->now_mib;
    state.counters["rss_after_mib"] = after->now_mib;
    state.counters["rss_growth_mib"] = after->now_mib - before->now_mib;
    state.counters["peak_rss_mib"] = after->peak_mib;
  }
}
BENCHMARK(app_memory_after_a_large_photo)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::PrivateXServer server;
  if (!server.ok()) {
    std::fprintf(stderr, "app_photo_road_bench: Xvfb did not start\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("app_photo_road", "pull answer sent -> acknowledgement received, beside decrypt + decode");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
