#pragma once

// The page's commands (all but install_mcp_integrations, which lives with the
// agent files). Each is a plain synchronous function for the shell's main
// thread, one call at a time; the command dispatcher turns their results into
// what the page receives.
//
// The commands that take the state lock hold it through their whole change,
// the configuration write and the snapshot (which reads the inbox, the agent
// tools' files and the Accessibility status), so they block on the disk and
// on a relay worker that is recording. None of them holds the lock while it
// starts a relay worker or emits a page event.

#include <string_view>

#include "app/app_handle.hpp"
#include "app/shared_state.hpp"
#include "app/ui_state.hpp"
#include "common/result.hpp"

namespace pixlatch::app {

// The snapshot of the state; changes nothing and emits nothing. Fails with
// kStateLockPoisoned.
Result<UiState> get_app_state(const SharedState& state);

// Stores the auto-paste flag and the region mode (exactly "cn", "global" or
// "auto"; any other text counts as "auto") in the configuration in force and
// saves it. When the mode differs from the one in force, the relay generation
// rises, the last-event line says the relay is being switched and a new relay
// worker starts once the lock is released. Emits `state-updated` with the
// returned snapshot after every successful call.
//
// A failed save is returned as its error text and keeps the new values in
// memory (the running worker picks up the flag), but raises no generation,
// starts no worker and emits nothing.
Result<UiState> set_preferences(bool auto_paste, std::string_view region_mode, const AppHandle& app,
                                const SharedState& state);

// Replaces the room identifier and pairing key with fresh ones, saves the
// configuration, sets the last-event line, raises the relay generation and,
// once the lock is released, starts a new relay worker for the new room and
// emits `state-updated`. A failed save behaves as for set_preferences: the new
// pair stays in memory, nothing else happens.
Result<UiState> rotate_pairing_key(const AppHandle& app, const SharedState& state);

// Asks for the Accessibility permission and opens its settings; waits for
// nothing and never fails. Takes no lock.
void open_accessibility_prompt();

// Creates the inbox directory with its parents and starts the opener tool on
// it without waiting. Fails with the system's text when the directory cannot
// be created (the tool is then not started) or the tool cannot be started.
// Takes no lock; also called by the tray menu.
Result<void> open_inbox_folder();

// Asks the application to end with exit status 0 once the current callback
// has returned. Saves and stops nothing; takes no lock.
void quit_app(const AppHandle& app);

}  // namespace pixlatch::app
