#pragma once

// The process-wide mutable state: the configuration in force, what the relay
// worker found out about its relay, the last-event line, the dimensions of the
// photos received in this run and the relay generation. Only ever touched
// through the state lock (shared_state.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "relay/inbox.hpp"

namespace pixlatch::app {

inline constexpr std::string_view kInitialLastEvent = "等待手机扫码拍图 · 自动贴入当前焦点窗口";

struct RuntimeState {
  config::AppConfig config;
  std::string active_region;     // "cn" or "global"
  std::string active_relay_url;  // as configured at start; the worker's choice without trailing '/' later
  bool relay_connected = false;
  std::optional<std::uint64_t> rtt_ms;
  std::string last_event;
  std::vector<relay::SnapDimension> snap_dimensions;  // oldest first, at most 40
  std::uint64_t relay_generation = 1;
};

// The state at start-up: region "global" only when the configured mode is
// exactly "global" (automatic mode starts on "cn"), that region's configured
// relay address as stored, the waiting text, generation 1.
RuntimeState make_initial_state(config::AppConfig config);

}  // namespace pixlatch::app
