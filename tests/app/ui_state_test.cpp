/*
 * Builds the snapshot the page displays and checks its fields, its JSON text and the events that
 * carry it. Most tests go from a configuration to a RuntimeState, then through build_ui_state and
 * sometimes serialize_ui_state. The snapshot also depends on files below HOME, so the fixture
 * works in a temporary home and removes DISPLAY. The tests after the fixture use a hand-made
 * UiState, which keeps serialising and emitting apart from the file system.
 */
#include "app/ui_state.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/page_events.hpp"
#include "app/qr_svg.hpp"
#include "app/runtime_state.hpp"
#include "config/identity.hpp"
#include "support/recording_app.hpp"
#include "support/sample_config.hpp"
#include "support/scoped_home.hpp"

namespace pixlatch::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string& kRoom = testing::kSampleRoomId;
const std::string& kKey = testing::kSampleKey;

// The two relays have different addresses, so a test can tell from the address alone which one was
// chosen.
config::AppConfig sample_config() {
  config::AppConfig config = testing::sample_config("https://cn.relay.example:9443");
  config.global_url = "https://relay.example";
  return config;
}

class UiStateTest : public ::testing::Test {
 protected:
  // The Accessibility answer is false without a display to ask.
  void SetUp() override { unsetenv("DISPLAY"); }

  // Writes an inbox photo of `size` bytes modified `age_s` seconds ago.
  void put_photo(const std::string& name, std::size_t size, int age_s) {
    home_.write(".pixlatch/inbox/" + name, std::string(size, 'j'));
    const fs::path file = inbox() / name;
    // The modification time is set explicitly because the list is ordered by it. Files written
    // within the same instant would otherwise have no dependable order.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
  }

  fs::path inbox() const { return home_.path() / ".pixlatch" / "inbox"; }

  testing::ScopedHome home_;
};

TEST_F(UiStateTest, RightAfterStartInAutomaticMode) {
  // 1536 bytes are one and a half KiB, and the snapshot reports 2 KB. Cutting off the fraction
  // would give 1.
  put_photo("photo-1.jpg", 1536, 10);
  const RuntimeState state = make_initial_state(sample_config());
  const UiState ui = build_ui_state(state);

  const std::string url = "https://cn.relay.example:9443/r/" + kRoom + "#k=" + kKey;
  EXPECT_EQ(ui.room_id, kRoom);
  EXPECT_EQ(ui.pairing_url, url);
  // The code has to encode the complete pairing address, including the key after "#k=", so it is
  // compared with a rendering of that same string.
  EXPECT_EQ(ui.qr_svg, render_qr_svg(url));
  EXPECT_FALSE(ui.qr_svg.empty());
  EXPECT_EQ(ui.key_fingerprint, config::compute_key_fingerprint(kKey));
  EXPECT_EQ(ui.key_fingerprint.size(), 7u);
  EXPECT_EQ(ui.device_hash, "dev_0123456789abcdef0123");
  EXPECT_EQ(ui.active_region, "cn");
  EXPECT_EQ(ui.region_label, "中国大陆直连 · 华为云 TLS");
  EXPECT_EQ(ui.active_relay_url, "https://cn.relay.example:9443");
  EXPECT_EQ(ui.region_mode, "auto");
  EXPECT_FALSE(ui.relay_connected);
  EXPECT_FALSE(ui.rtt_ms.has_value());
  EXPECT_TRUE(ui.auto_paste);
  EXPECT_FALSE(ui.ax_trusted);
  EXPECT_EQ(ui.platform, "macos");
  EXPECT_EQ(ui.last_event, "等待手机扫码拍图 · 自动贴入当前焦点窗口");
  EXPECT_EQ(ui.inbox_path, inbox().string());
  EXPECT_FALSE(ui.mcp_installed);
  ASSERT_EQ(ui.recent_snaps.size(), 1u);
  // A photo of an earlier run: no dimensions known.
  EXPECT_EQ(ui.recent_snaps[0].name, "photo-1.jpg");
  EXPECT_EQ(ui.recent_snaps[0].path, (inbox() / "photo-1.jpg").string());
  EXPECT_EQ(ui.recent_snaps[0].size_kb, 2u);
  EXPECT_EQ(ui.recent_snaps[0].width, 0u);
  EXPECT_EQ(ui.recent_snaps[0].height, 0u);

  const Json json = Json::parse(serialize_ui_state(ui));
  // The parsed object keeps the order of the text, so this compares both the names and the order
  // of the fields.
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"roomId", "pairingUrl", "qrSvg", "keyFingerprint", "deviceHash",
                                            "activeRegion", "regionLabel", "activeRelayUrl", "regionMode",
                                            "relayConnected", "rttMs", "autoPaste", "axTrusted", "platform",
                                            "lastEvent", "inboxPath", "mcpInstalled", "recentSnaps"}));
  // A missing round-trip time is written as null and the key stays present, so the page finds the
  // same fields in each snapshot.
  EXPECT_TRUE(json["rttMs"].is_null());
  EXPECT_EQ(json["qrSvg"], ui.qr_svg);
}

TEST_F(UiStateTest, GlobalModeStartsOnTheGlobalRelay) {
  config::AppConfig config = sample_config();
  config.region_mode = "global";
  const UiState ui = build_ui_state(make_initial_state(config));
  EXPECT_EQ(ui.active_region, "global");
  EXPECT_EQ(ui.region_label, "海外边缘节点 · Global Edge");
  EXPECT_EQ(ui.active_relay_url, "https://relay.example");
  EXPECT_EQ(ui.pairing_url, "https://relay.example/r/" + kRoom + "#k=" + kKey);
  EXPECT_EQ(ui.region_mode, "global");
}

TEST_F(UiStateTest, PairingUrlDropsEveryTrailingSlashAndKeepsTheStoredAddress) {
  for (const std::string relay : {"https://r.example", "https://r.example/", "https://r.example//", "https://r.example/p///"}) {
    SCOPED_TRACE(relay);
    // Each round starts from a new state, and the address is put in afterwards to bypass whatever
    // the configuration would select.
    RuntimeState state = make_initial_state(sample_config());
    state.active_relay_url = relay;
    const UiState ui = build_ui_state(state);
    const std::string base = relay.starts_with("https://r.example/p") ? "https://r.example/p" : "https://r.example";
    EXPECT_EQ(ui.pairing_url, base + "/r/" + kRoom + "#k=" + kKey);
    EXPECT_EQ(ui.active_relay_url, relay);
  }
  // Nothing is percent-encoded; the key travels only after "#k=".
  EXPECT_EQ(make_pairing_url("http://h:1/a b/", "room id", "k/+="), "http://h:1/a b/r/room id#k=k/+=");
  // An empty relay address is not an error. It yields an address that consists of a path and a
  // fragment.
  EXPECT_EQ(make_pairing_url("", "room", "key"), "/r/room#k=key");
}

TEST_F(UiStateTest, RegionLabelIsTheMainlandOneOnlyForExactlyCn) {
  const struct {
    const char* region;
    const char* label;
  } cases[] = {
      {"cn", "中国大陆直连 · 华为云 TLS"},
      {"global", "海外边缘节点 · Global Edge"},
      {"CN", "海外边缘节点 · Global Edge"},
      {"cn ", "海外边缘节点 · Global Edge"},
      {"", "海外边缘节点 · Global Edge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    RuntimeState state = make_initial_state(sample_config());
    state.active_region = c.region;
    const UiState ui = build_ui_state(state);
    EXPECT_EQ(ui.region_label, c.label);
    EXPECT_EQ(ui.active_region, c.region);
  }
  // These are UTF-8 bytes. The mainland label has nine Chinese characters at 3 bytes, a middle dot
  // of 2 and six ASCII bytes: 27 + 2 + 6 = 35.
  EXPECT_EQ(kRegionLabelCn.size(), 35u);
  EXPECT_EQ(kRegionLabelGlobal.size(), 33u);
}

TEST_F(UiStateTest, CopiesTheWorkersFindingsAndTheConfiguration) {
  config::AppConfig config = sample_config();
  config.auto_paste = false;
  config.region_mode = "cn";
  RuntimeState state = make_initial_state(config);
  // The state is changed directly, in place of a worker, to show that the snapshot copies these
  // values and does not recompute them.
  state.relay_connected = true;
  state.rtt_ms = 37;
  state.last_event = "线路已就绪 (国内直连 · 37ms) · 等待手机扫码拍图";
  const UiState ui = build_ui_state(state);
  EXPECT_TRUE(ui.relay_connected);
  EXPECT_EQ(ui.rtt_ms, 37u);
  EXPECT_FALSE(ui.auto_paste);
  EXPECT_EQ(ui.region_mode, "cn");
  EXPECT_EQ(ui.last_event, state.last_event);
  EXPECT_EQ(Json::parse(serialize_ui_state(ui))["rttMs"], 37);
}

TEST_F(UiStateTest, AKeyThatDoesNotDecodeStillGoesIntoThePairingUrl) {
  config::AppConfig config = sample_config();
  config.key_b64 = "not a key";
  const UiState ui = build_ui_state(make_initial_state(config));
  // The placeholder has six characters and no groups, so it cannot be mistaken for a real
  // fingerprint, which has seven.
  EXPECT_EQ(ui.key_fingerprint, "------");
  EXPECT_EQ(ui.pairing_url, "https://cn.relay.example:9443/r/" + kRoom + "#k=not a key");
  EXPECT_FALSE(ui.qr_svg.empty());
}

TEST_F(UiStateTest, RelayAddressTooLongForAQrCodeGivesAnEmptyCodeOnly) {
  RuntimeState state = make_initial_state(sample_config());
  // The largest QR code holds 2331 bytes at error-correction level M and 2953 at level L. An
  // address of this length fails at M but might fit at L, so lowering the level could break this
  // test.
  state.active_relay_url = "https://relay.example/" + std::string(2400, 'a');
  const UiState ui = build_ui_state(state);
  EXPECT_EQ(ui.qr_svg, "");
  EXPECT_EQ(ui.pairing_url, state.active_relay_url + "/r/" + kRoom + "#k=" + kKey);
  EXPECT_EQ(ui.room_id, kRoom);
  EXPECT_EQ(ui.key_fingerprint, config::compute_key_fingerprint(kKey));
  EXPECT_EQ(ui.last_event, kInitialLastEvent);
}

TEST_F(UiStateTest, RecentSnapsAreTheSixNewestWithDimensionsFromThisRun) {
  // Higher numbers are newer: photo-8 is 92 seconds old and photo-1 is 99. Sizes grow by 100
  // bytes, so photo-7 has 700.
  for (int i = 1; i <= 8; ++i) put_photo("photo-" + std::to_string(i) + ".jpg", 100 * i, 100 - i);
  // This is the newest file of the nine, yet the expected list leaves it out. Counting it would
  // push photo-3 off the end.
  put_photo("latest.jpg", 10, 0);
  RuntimeState state = make_initial_state(sample_config());
  // The entries are in no particular order because they are matched by name. The one for photo-1
  // has no effect, as that photo is not among the six newest.
  state.snap_dimensions = {{"photo-7.jpg", 3024, 4032}, {"photo-8.jpg", 640, 480}, {"photo-1.jpg", 1, 1}};
  const UiState ui = build_ui_state(state);

  std::vector<std::string> names;
  for (const relay::SnapItem& item : ui.recent_snaps) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"photo-8.jpg", "photo-7.jpg", "photo-6.jpg", "photo-5.jpg",
                                             "photo-4.jpg", "photo-3.jpg"}));
  EXPECT_EQ(ui.recent_snaps[0].width, 640u);
  EXPECT_EQ(ui.recent_snaps[1].height, 4032u);
  // photo-6 has no recorded dimensions, and zero stands for unknown.
  EXPECT_EQ(ui.recent_snaps[2].width, 0u);

  const Json snap = Json::parse(serialize_ui_state(ui))["recentSnaps"][1];
  std::vector<std::string> keys;
  for (const auto& [key, value] : snap.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "sizeKb", "width", "height", "timestampMs"}));
  EXPECT_EQ(snap["path"], (inbox() / "photo-7.jpg").string());
  // 700 bytes are less than one KiB but are reported as 1, not 0.
  EXPECT_EQ(snap["sizeKb"], 1);
  EXPECT_EQ(snap["width"], 3024);
  // The bound is in milliseconds since 1970. A value in seconds would be about a thousand times
  // too small and fail, as would one left on a file clock with a much later epoch.
  EXPECT_GT(snap["timestampMs"].get<std::uint64_t>(), 1'600'000'000'000u);
}

TEST_F(UiStateTest, AMissingInboxGivesNoSnapsAndIsNotCreated) {
  const UiState ui = build_ui_state(make_initial_state(sample_config()));
  EXPECT_TRUE(ui.recent_snaps.empty());
  // The page receives an empty array, not null, so it can go through the list without a special
  // case.
  EXPECT_EQ(Json::parse(serialize_ui_state(ui))["recentSnaps"], Json::array());
  // Building a snapshot writes nothing.
  EXPECT_TRUE(fs::is_empty(home_.path()));
}

TEST_F(UiStateTest, McpInstalledFollowsTheAgentFilesOnEverySnapshot) {
  // One unchanged state serves all the snapshots below, so a different answer can come only from
  // the files.
  const RuntimeState state = make_initial_state(sample_config());
  EXPECT_FALSE(build_ui_state(state).mcp_installed);
  home_.write(".codex/config.toml", "[mcp_servers.pixlatch]\n");
  EXPECT_TRUE(build_ui_state(state).mcp_installed);
  fs::remove(home_.path() / ".codex" / "config.toml");
  home_.write(".claude.json", R"({"mcpServers":{"pixlatch":{}}})");
  // An entry in this file does not count by itself, while one in the Codex or Cursor file does.
  EXPECT_FALSE(build_ui_state(state).mcp_installed);
  home_.write(".cursor/mcp.json", R"({"mcpServers":{"pixlatch":{}}})");
  EXPECT_TRUE(build_ui_state(state).mcp_installed);
}

TEST_F(UiStateTest, InboxPathWithInvalidUtf8IsReplaced) {
  // A lone 0xE9 byte is not valid UTF-8, though Linux allows it in a file name. The snapshot must
  // stay valid text, so the byte becomes U+FFFD, written as EF BF BD below.
  const fs::path odd_home = home_.path() / "caf\xe9";
  setenv("HOME", odd_home.c_str(), 1);
  const UiState ui = build_ui_state(make_initial_state(sample_config()));
  EXPECT_EQ(ui.inbox_path, home_.path().string() + "/caf\xef\xbf\xbd/.pixlatch/inbox");
}

// The values are picked to strain the serialiser: quotes inside the SVG, the largest 64-bit
// number, control characters, and a second photo made of zeros.
UiState hand_made_state() {
  UiState ui;
  ui.room_id = "room";
  ui.pairing_url = "https://r/r/room#k=key";
  ui.qr_svg = R"(<svg a="b"/>)";
  ui.key_fingerprint = "ABC-DEF";
  ui.device_hash = "dev_1";
  ui.active_region = "cn";
  ui.region_label = "中国大陆直连 · 华为云 TLS";
  ui.active_relay_url = "https://r//";
  ui.region_mode = "auto";
  ui.relay_connected = true;
  // This is 2^64 - 1. Going through a signed integer or a double would change its digits.
  ui.rtt_ms = 18446744073709551615u;
  ui.auto_paste = false;
  ui.ax_trusted = true;
  ui.platform = "macos";
  ui.last_event = "a\"b\\c/d\n\t\x01\x1f\x7f é";
  ui.inbox_path = "/home/u/.pixlatch/inbox";
  ui.mcp_installed = true;
  ui.recent_snaps = {{"photo-1.jpg", "/home/u/.pixlatch/inbox/photo-1.jpg", 2, 3024, 4032, 1700000000123u},
                     {"photo-0.jpg", "/p", 0, 0, 0, 0}};
  return ui;
}

TEST(SerializeUiState, CompactJsonWithStandardEscaping) {
  // Quotes, backslashes and control characters are escaped, while "/", 0x7F and the non-ASCII text
  // pass unchanged. The 0x7F byte needs an ordinary literal of its own, because escapes have no
  // effect in a raw string.
  EXPECT_EQ(serialize_ui_state(hand_made_state()),
            R"({"roomId":"room","pairingUrl":"https://r/r/room#k=key","qrSvg":"<svg a=\"b\"/>",)"
            R"("keyFingerprint":"ABC-DEF","deviceHash":"dev_1","activeRegion":"cn",)"
            R"("regionLabel":"中国大陆直连 · 华为云 TLS","activeRelayUrl":"https://r//","regionMode":"auto",)"
            R"("relayConnected":true,"rttMs":18446744073709551615,"autoPaste":false,"axTrusted":true,)"
            R"("platform":"macos","lastEvent":"a\"b\\c/d\n\t\u0001\u001f)"
            "\x7f"
            R"( é","inboxPath":"/home/u/.pixlatch/inbox","mcpInstalled":true,"recentSnaps":[)"
            R"({"name":"photo-1.jpg","path":"/home/u/.pixlatch/inbox/photo-1.jpg","sizeKb":2,"width":3024,)"
            R"("height":4032,"timestampMs":1700000000123},)"
            R"({"name":"photo-0.jpg","path":"/p","sizeKb":0,"width":0,"height":0,"timestampMs":0}]})");
}

TEST(SerializeUiState, InvalidUtf8InATextBecomesTheReplacementCharacter) {
  UiState ui = hand_made_state();
  // 0xFF can never occur in UTF-8, and 0xC3 announces a second byte that "(" is not. Each becomes
  // one replacement character and the bracket survives. The JSON library throws on such bytes by
  // default, so one bad file name or message could otherwise stop the whole snapshot.
  ui.last_event = "剪贴板写入失败: \xff\xc3(";
  ui.recent_snaps[0].name = "photo-\x80.jpg";
  const Json json = Json::parse(serialize_ui_state(ui));
  EXPECT_EQ(json["lastEvent"], "剪贴板写入失败: \xef\xbf\xbd\xef\xbf\xbd(");
  EXPECT_EQ(json["recentSnaps"][0]["name"], "photo-\xef\xbf\xbd.jpg");
}

TEST(EmitSnapshot, QueuesTheEventWithTheSerialisedSnapshot) {
  testing::RecordingApp app;
  const UiState ui = hand_made_state();
  // A delivered photo: both events carry the same snapshot.
  emit_snapshot(app, kStateUpdatedEvent, ui);
  emit_snapshot(app, kSnapReceivedEvent, ui);
  const std::string payload = serialize_ui_state(ui);
  // The names are spelled out here because the page listens for these exact texts. Changing the
  // constants alone would make this comparison fail.
  EXPECT_EQ(app.events(), (std::vector<testing::EmittedEvent>{{"state-updated", payload}, {"snap-received", payload}}));
  EXPECT_TRUE(app.window_lookups().empty());
}

}  // namespace
}  // namespace pixlatch::app
