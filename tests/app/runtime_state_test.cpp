/*
 * Checks how make_initial_state derives the starting region and relay from the configured mode,
 * and which values it sets whatever the configuration says.
 */
#include "app/runtime_state.hpp"

#include <gtest/gtest.h>

#include "support/sample_config.hpp"

namespace pixlatch::app {
namespace {

// The two relay addresses differ, so a test can tell which one was chosen, and they end in slashes
// to show that the address is taken over without trimming.
config::AppConfig config_with_mode(std::string mode) {
  config::AppConfig config = testing::sample_config("https://cn.example:9443//");
  config.auto_paste = false;
  config.region_mode = std::move(mode);
  config.global_url = "https://global.example/";
  return config;
}

TEST(MakeInitialState, RegionAndRelayFollowTheConfiguredMode) {
  struct Case {
    const char* mode;
    const char* region;
    const char* relay_url;
  };
  const Case cases[] = {
      {"auto", "cn", "https://cn.example:9443//"},  // automatic mode starts on the mainland relay
      {"cn", "cn", "https://cn.example:9443//"},
      {"global", "global", "https://global.example/"},
      {"Global", "cn", "https://cn.example:9443//"},  // only the exact text counts
      {"", "cn", "https://cn.example:9443//"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const RuntimeState state = make_initial_state(config_with_mode(c.mode));
    EXPECT_EQ(state.active_region, c.region);
    EXPECT_EQ(state.active_relay_url, c.relay_url);
    EXPECT_EQ(state.config, config_with_mode(c.mode));
  }
}

TEST(MakeInitialState, StartsDisconnectedWaitingAtGenerationOne) {
  const RuntimeState state = make_initial_state(config_with_mode("auto"));
  EXPECT_FALSE(state.relay_connected);
  // No round trip has been measured yet, which is an empty optional and not a time of 0.
  EXPECT_FALSE(state.rtt_ms.has_value());
  EXPECT_EQ(state.last_event, "等待手机扫码拍图 · 自动贴入当前焦点窗口");
  // Counts UTF-8 bytes, not characters: 18 Chinese characters of 3 bytes make 54, and the 2-byte
  // middle dot with its two spaces adds 4.
  EXPECT_EQ(state.last_event.size(), 58u);
  EXPECT_TRUE(state.snap_dimensions.empty());
  EXPECT_EQ(state.relay_generation, 1u);
}

}  // namespace
}  // namespace pixlatch::app
