#include "app/commands.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "app/page_events.hpp"
#include "autopaste/accessibility.hpp"
#include "common/files.hpp"
#include "config/app_config.hpp"
#include "config/identity.hpp"
#include "config/paths.hpp"
#include "platform/opener.hpp"
#include "relay/relay_worker.hpp"

namespace pixlatch::app {
namespace {

// Shown until the new worker records its relay.
constexpr std::string_view kSwitchingRelayText = "正在切换中转节点...";
constexpr std::string_view kKeyRotatedText = "已轮换全新 E2EE 配对密钥，请重新扫码";

// Only the three exact texts count; anything else, the empty text and "CN"
// included, lets the worker choose.
std::string normalize_region_mode(std::string_view requested) {
  for (std::string_view mode : {"cn", "global", "auto"}) {
    if (requested == mode) return std::string(mode);
  }
  return "auto";
}

// The common tail of the two commands that change the configuration: with the
// lock already released, start the worker of the raised generation (if any),
// then tell the page.
UiState start_worker_and_publish(const AppHandle& app, const SharedState& state,
                                 std::optional<std::uint64_t> new_generation, UiState ui) {
  if (new_generation) relay::spawn_relay_worker(app, state, *new_generation);
  emit_snapshot(*app, kStateUpdatedEvent, ui);
  return ui;
}

}  // namespace

Result<UiState> get_app_state(const SharedState& state) {
  auto guard = state->lock();
  if (!guard) return fail(guard.error());
  return build_ui_state(**guard);
}

Result<UiState> set_preferences(bool auto_paste, std::string_view region_mode, const AppHandle& app,
                                const SharedState& state) {
  const std::string mode = normalize_region_mode(region_mode);

  auto guard = state->lock();
  if (!guard) return fail(guard.error());
  RuntimeState& runtime = **guard;

  // Compared with what is in force in memory, before storing: after a failed
  // save the same mode again counts as no change.
  const bool mode_changes = runtime.config.region_mode != mode;
  runtime.config.auto_paste = auto_paste;
  runtime.config.region_mode = mode;
  if (auto saved = config::save_config(runtime.config); !saved) return fail(saved.error());

  std::optional<std::uint64_t> new_generation;
  if (mode_changes) {
    new_generation = ++runtime.relay_generation;
    runtime.last_event = kSwitchingRelayText;
  }
  UiState ui = build_ui_state(runtime);
  guard->unlock();

  return start_worker_and_publish(app, state, new_generation, std::move(ui));
}

Result<UiState> rotate_pairing_key(const AppHandle& app, const SharedState& state) {
  auto guard = state->lock();
  if (!guard) return fail(guard.error());
  RuntimeState& runtime = **guard;

  config::RoomAndKey fresh = config::generate_room_and_key();
  runtime.config.room_id = std::move(fresh.room_id);
  runtime.config.key_b64 = std::move(fresh.key_b64);
  // On failure the new pair stays in force: the running worker moves to the
  // new room at its next pass, while the file keeps the old pair.
  if (auto saved = config::save_config(runtime.config); !saved) return fail(saved.error());

  runtime.last_event = kKeyRotatedText;
  const std::uint64_t new_generation = ++runtime.relay_generation;
  UiState ui = build_ui_state(runtime);
  guard->unlock();

  return start_worker_and_publish(app, state, new_generation, std::move(ui));
}

void open_accessibility_prompt() { autopaste::open_accessibility_settings(); }

Result<void> open_inbox_folder() {
  const std::filesystem::path inbox = config::inbox_dir();
  std::error_code error;
  std::filesystem::create_directories(inbox, error);
  if (error) return fail(error_text(error.value()));
  return platform::start_open_tool(inbox.string());
}

void quit_app(const AppHandle& app) { app->request_exit(0); }

}  // namespace pixlatch::app
