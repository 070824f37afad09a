#pragma once

// The snapshot of the runtime state that the page renders, built afresh for
// every command result and every page event, never cached.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime_state.hpp"
#include "relay/inbox.hpp"

namespace pixlatch::app {

inline constexpr std::string_view kRegionLabelCn = "中国大陆直连 · 华为云 TLS";
inline constexpr std::string_view kRegionLabelGlobal = "海外边缘节点 · Global Edge";

// Fields in the order of the serialised keys.
struct UiState {
  std::string room_id;
  std::string pairing_url;
  std::string qr_svg;  // empty when the URL does not fit into a QR code
  std::string key_fingerprint;
  std::string device_hash;
  std::string active_region;
  std::string region_label;
  std::string active_relay_url;
  std::string region_mode;
  bool relay_connected = false;
  std::optional<std::uint64_t> rtt_ms;
  bool auto_paste = false;
  bool ax_trusted = false;
  std::string platform;
  std::string last_event;
  std::string inbox_path;
  bool mcp_installed = false;
  std::vector<relay::SnapItem> recent_snaps;  // newest first, at most 6
};

// "{base}/r/{room}#k={key}" with every trailing '/' of `relay_url` removed,
// nothing percent-encoded.
std::string make_pairing_url(std::string_view relay_url, std::string_view room_id, std::string_view key_b64);

// The snapshot of `state`. The caller holds the state lock for the whole call.
// Never fails and changes nothing, but reads the inbox directory, up to two
// agent tool files and the Accessibility status, hashes the key and encodes
// the QR code: it blocks on the disk, under the lock. Any thread.
UiState build_ui_state(const RuntimeState& state);

// Compact JSON with the 18 camelCase keys in order, `rttMs` null when absent;
// bytes that are not valid UTF-8 inside a text become U+FFFD. Never fails.
std::string serialize_ui_state(const UiState& ui);

}  // namespace pixlatch::app
