#pragma once

// The command table: the seven names that the page may invoke, and the one
// place where a call's JSON arguments become a command's parameters and its
// result becomes the JSON text, or the error text, that the page receives.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/shared_state.hpp"
#include "common/result.hpp"

namespace pixlatch::app {

// Runs the command whose name equals `name` byte for byte; the names are
// compared in this order: get_app_state, set_preferences, rotate_pairing_key,
// open_accessibility_prompt, open_inbox_folder, install_mcp_integrations,
// quit_app. Nothing when no command has that name: nothing ran and the call
// is not handled. Otherwise the result as compact JSON (a UiState object, or
// "null" for the commands that give nothing), or the text that rejects the
// call: the command's own error text, or, before the command runs, the text
// for an argument that is missing or of the wrong JSON type:
//   invalid args `autoPaste` for command `set_preferences`: missing required key
//   invalid args `autoPaste` for command `set_preferences`: expected a boolean
//   invalid args `regionMode` for command `set_preferences`: expected a string
// Keys that a command does not take are ignored, and so is `args` entirely
// for the commands that take none.
//
// Main thread, one call at a time; blocks for as long as the command does
// (see commands.hpp). The commands hand copies of `app` and `state` to the
// relay workers they start.
std::optional<Result<std::string>> dispatch_command(std::string_view name, const nlohmann::json& args,
                                                    const AppHandle& app, const SharedState& state);

}  // namespace pixlatch::app
