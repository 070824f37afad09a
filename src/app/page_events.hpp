#pragma once

// The two page events, each carrying a snapshot.

#include <string_view>

#include "app/app_handle.hpp"
#include "app/ui_state.hpp"

namespace pixlatch::app {

inline constexpr std::string_view kStateUpdatedEvent = "state-updated";
inline constexpr std::string_view kSnapReceivedEvent = "snap-received";

// Serialises `ui` and queues `event` with it for every window; returns at
// once, so it may be called while holding the state lock, on any thread.
// Nothing is reported: a page that is not listening misses the event.
void emit_snapshot(Application& app, std::string_view event, const UiState& ui);

}  // namespace pixlatch::app
