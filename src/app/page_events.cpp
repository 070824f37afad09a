/*
 * Serialises a snapshot and passes the JSON text to the application's event queue.
 */
#include "app/page_events.hpp"

namespace pixlatch::app {

void emit_snapshot(Application& app, std::string_view event, const UiState& ui) {
  app.emit(event, serialize_ui_state(ui));
}

}  // namespace pixlatch::app
