/*
 * Routes a page command by name to the function that carries it out and returns the outcome as
 * JSON text. dispatch_command finds the table entry and packs the call; the entry's wrapper takes
 * out typed arguments where the command has some, runs it, and passes a result through to_page.
 * Errors travel as plain text in a failed Result, whereas an unknown name gives no Result at all,
 * so the caller can tell the two apart.
 */
#include "app/command_dispatcher.hpp"

#include <array>

#include "agent/install_mcp_integrations.hpp"
#include "app/commands.hpp"
#include "app/ui_state.hpp"

namespace pixlatch::app {
namespace {

using Json = nlohmann::json;

// What a wrapper receives: the whole call, with the command's own name for
// the argument texts.
struct Call {
  std::string_view name;
  // References, not copies: a Call is valid only during dispatch_command, so a wrapper must not
  // keep it for later work.
  const Json& args;
  const AppHandle& app;
  const SharedState& state;
};

using Wrapper = Result<std::string> (*)(const Call& call);

std::string invalid_args(const Call& call, std::string_view key, std::string_view problem) {
  // Without autoPaste, set_preferences yields "invalid args `autoPaste` for command
  // `set_preferences`: missing required key".
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(call.name).append("`: ").append(problem);
  return text;
}

// The member `key` of the arguments, or nothing when there is none.
const Json* find_arg(const Call& call, std::string_view key) {
  // Arguments that are null or an array count as having no members, so a required key is then
  // reported as missing.
  if (!call.args.is_object()) return nullptr;
  const auto found = call.args.find(key);
  return found == call.args.end() ? nullptr : &*found;
}

Result<bool> bool_arg(const Call& call, std::string_view key) {
  const Json* value = find_arg(call, key);
  if (value == nullptr) return fail(invalid_args(call, key, "missing required key"));
  // Nothing is converted: the number 1 or the string "true" is refused, and so is an explicit
  // null.
  if (!value->is_boolean()) return fail(invalid_args(call, key, "expected a boolean"));
  return value->get<bool>();
}

Result<std::string> string_arg(const Call& call, std::string_view key) {
  const Json* value = find_arg(call, key);
  if (value == nullptr) return fail(invalid_args(call, key, "missing required key"));
  if (!value->is_string()) return fail(invalid_args(call, key, "expected a string"));
  return value->get<std::string>();
}

Result<std::string> to_page(const Result<UiState>& result) {
  if (!result) return fail(result.error());
  return serialize_ui_state(*result);
}

Result<std::string> to_page(const Result<void>& result) {
  if (!result) return fail(result.error());
  // Success without a value still has to be JSON text, hence the literal null.
  return std::string("null");
}

Result<std::string> null_result() { return std::string("null"); }

Result<std::string> get_app_state_wrapper(const Call& call) { return to_page(get_app_state(call.state)); }

Result<std::string> set_preferences_wrapper(const Call& call) {
  // In the command's parameter order: the first one missing ends the call.
  Result<bool> auto_paste = bool_arg(call, "autoPaste");
  if (!auto_paste) return fail(auto_paste.error());
  Result<std::string> region_mode = string_arg(call, "regionMode");
  if (!region_mode) return fail(region_mode.error());
  // Reached only when both arguments are present and of the right type, so a malformed call never
  // starts the command.
  return to_page(set_preferences(*auto_paste, *region_mode, call.app, call.state));
}

Result<std::string> rotate_pairing_key_wrapper(const Call& call) {
  return to_page(rotate_pairing_key(call.app, call.state));
}

Result<std::string> open_accessibility_prompt_wrapper(const Call&) {
  open_accessibility_prompt();
  return null_result();
}

Result<std::string> open_inbox_folder_wrapper(const Call&) { return to_page(open_inbox_folder()); }

Result<std::string> install_mcp_integrations_wrapper(const Call& call) {
  return to_page(agent::install_mcp_integrations(call.state));
}

Result<std::string> quit_app_wrapper(const Call& call) {
  quit_app(call.app);
  return null_result();
}

struct Entry {
  std::string_view name;
  Wrapper wrapper;
};

// In the order in which a call's name is compared with them.
constexpr std::array<Entry, 7> kCommandTable = {{
    {"get_app_state", get_app_state_wrapper},
    {"set_preferences", set_preferences_wrapper},
    {"rotate_pairing_key", rotate_pairing_key_wrapper},
    {"open_accessibility_prompt", open_accessibility_prompt_wrapper},
    {"open_inbox_folder", open_inbox_folder_wrapper},
    {"install_mcp_integrations", install_mcp_integrations_wrapper},
    {"quit_app", quit_app_wrapper},
}};

}  // namespace

std::optional<Result<std::string>> dispatch_command(std::string_view name, const nlohmann::json& args,
                                                    const AppHandle& app, const SharedState& state) {
  for (const Entry& entry : kCommandTable) {
    // The comparison is exact, including case. The call carries the table's name, which views a
    // string literal and so does not depend on the caller's buffer.
    if (entry.name == name) return entry.wrapper(Call{entry.name, args, app, state});
  }
  return std::nullopt;
}

}  // namespace pixlatch::app
