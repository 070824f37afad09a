#pragma once

// A sound configuration with fixed identifiers, for tests that need one but
// not a particular one.

#include <string>
#include <string_view>

#include "config/app_config.hpp"

namespace pixlatch::testing {

inline const std::string kSampleRoomId = "0123456789abcdef0123456789abcdef";
inline const std::string kSampleKey = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCdE";
inline const std::string kSampleDeviceHash = "dev_0123456789abcdef0123";

// Automatic region mode, auto-paste on, both relays at `relay_url`.
inline config::AppConfig sample_config(std::string_view relay_url) {
  config::AppConfig config;
  config.room_id = kSampleRoomId;
  config.key_b64 = kSampleKey;
  config.device_hash = kSampleDeviceHash;
  config.auto_paste = true;
  config.region_mode = "auto";
  config.cn_url = std::string(relay_url);
  config.global_url = std::string(relay_url);
  return config;
}

}  // namespace pixlatch::testing
