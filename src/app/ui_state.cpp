/*
 * Collects one snapshot for the page and turns it into JSON. build_ui_state copies the runtime
 * state and adds what is computed or looked up on the spot: pairing URL, QR code, key fingerprint,
 * Accessibility status, inbox path and agent registration. serialize_ui_state then needs only that
 * copy, so it can run after the state lock is released.
 */
#include "app/ui_state.hpp"

#include <nlohmann/json.hpp>

#include "agent/registration_check.hpp"
#include "app/qr_svg.hpp"
#include "autopaste/accessibility.hpp"
#include "common/text.hpp"
#include "config/identity.hpp"
#include "config/paths.hpp"

namespace pixlatch::app {

// Trailing slashes are trimmed so that the path does not start with a double one: relay "H/", room
// "r1" and key "abc" give "H/r/r1#k=abc". The key sits behind '#', in the fragment, which a
// browser does not send with its HTTP request.
std::string make_pairing_url(std::string_view relay_url, std::string_view room_id, std::string_view key_b64) {
  std::string url(trim_trailing_slashes(relay_url));
  url += "/r/";
  url += room_id;
  url += "#k=";
  url += key_b64;
  return url;
}

// Reads the state by reference, so the caller must hold the state lock until this returns.
UiState build_ui_state(const RuntimeState& state) {
  UiState ui;
  ui.pairing_url = make_pairing_url(state.active_relay_url, state.config.room_id, state.config.key_b64);
  // Needs pairing_url, set just above; a URL that cannot be encoded leaves qr_svg empty and the
  // rest of the snapshot intact.
  ui.qr_svg = render_qr_svg(ui.pairing_url);
  // Any region other than exactly "cn" gets the global label.
  ui.region_label = std::string(state.active_region == "cn" ? kRegionLabelCn : kRegionLabelGlobal);
  ui.room_id = state.config.room_id;
  ui.key_fingerprint = config::compute_key_fingerprint(state.config.key_b64);
  ui.device_hash = state.config.device_hash;
  ui.active_region = state.active_region;
  ui.active_relay_url = state.active_relay_url;
  ui.region_mode = state.config.region_mode;
  ui.relay_connected = state.relay_connected;
  ui.rtt_ms = state.rtt_ms;
  ui.auto_paste = state.config.auto_paste;
  ui.ax_trusted = autopaste::is_accessibility_trusted();
  ui.platform = "macos";
  ui.last_event = state.last_event;
  ui.inbox_path = to_utf8_lossy(config::inbox_dir().native());
  ui.mcp_installed = agent::check_mcp_installed();
  ui.recent_snaps = relay::list_recent_snaps(state.snap_dimensions, 6);
  return ui;
}

std::string serialize_ui_state(const UiState& ui) {
  // Building an ordered document keeps the keys in insertion order; the
  // replacing error handler turns stray invalid UTF-8 into U+FFFD instead of
  // throwing.
  nlohmann::ordered_json snaps = nlohmann::ordered_json::array();
  for (const relay::SnapItem& item : ui.recent_snaps) {
    // nlohmann turns a list made only of pairs that begin with a string into an object, so each
    // photo becomes one object in the array.
    snaps.push_back({
        {"name", item.name},
        {"path", item.path},
        {"sizeKb", item.size_kb},
        {"width", item.width},
        {"height", item.height},
        {"timestampMs", item.timestamp_ms},
    });
  }
  // These keys are what the page reads, so a rename must be made on both sides. rttMs stays
  // present as null when no time is known; both branches are wrapped because the conditional needs
  // one common type.
  nlohmann::ordered_json doc = {
      {"roomId", ui.room_id},
      {"pairingUrl", ui.pairing_url},
      {"qrSvg", ui.qr_svg},
      {"keyFingerprint", ui.key_fingerprint},
      {"deviceHash", ui.device_hash},
      {"activeRegion", ui.active_region},
      {"regionLabel", ui.region_label},
      {"activeRelayUrl", ui.active_relay_url},
      {"regionMode", ui.region_mode},
      {"relayConnected", ui.relay_connected},
      {"rttMs", ui.rtt_ms ? nlohmann::ordered_json(*ui.rtt_ms) : nlohmann::ordered_json(nullptr)},
      {"autoPaste", ui.auto_paste},
      {"axTrusted", ui.ax_trusted},
      {"platform", ui.platform},
      {"lastEvent", ui.last_event},
      {"inboxPath", ui.inbox_path},
      {"mcpInstalled", ui.mcp_installed},
      {"recentSnaps", std::move(snaps)},
  };
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pixlatch::app
