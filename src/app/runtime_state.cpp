/*
 * Derives the first state from the loaded configuration, reading region and relay address out of
 * it before it is moved into the state.
 */
#include "app/runtime_state.hpp"

#include <utility>

namespace pixlatch::app {

RuntimeState make_initial_state(config::AppConfig config) {
  RuntimeState state;
  state.active_region = config.region_mode == "global" ? "global" : "cn";
  state.active_relay_url = state.active_region == "cn" ? config.cn_url : config.global_url;
  state.last_event = std::string(kInitialLastEvent);
  state.config = std::move(config);
  return state;
}

}  // namespace pixlatch::app
