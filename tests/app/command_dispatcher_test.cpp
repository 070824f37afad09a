/*
 * Sends commands by name and JSON arguments through dispatch_command and checks its three
 * outcomes: no value for an unknown name, an error text for a rejected call, and JSON text for a
 * successful one. The helpers turn the last two into plain strings and fail the test on the wrong
 * outcome. Besides the answer, the tests look for side effects in the recorded events and exit
 * requests, the runtime state, the files and the relay workers, so that a refused call is shown to
 * have done nothing. The fixture's base class supplies the state and the recording app.
 */
#include "app/command_dispatcher.hpp"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_fixture.hpp"
#include "app/ui_state.hpp"
#include "common/files.hpp"

namespace pixlatch::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Answer = std::optional<Result<std::string>>;

class CommandDispatcherTest : public CommandTest {
 protected:
  // Arguments default to an empty object, not to null, so a command without parameters can be
  // called by name alone.
  Answer dispatch(std::string_view name, const Json& args = Json::object()) {
    return dispatch_command(name, args, app_, state_);
  }

  // The JSON text of a call that must have succeeded.
  std::string resolved(std::string_view name, const Json& args = Json::object()) {
    Answer answer = dispatch(name, args);
    EXPECT_TRUE(answer.has_value()) << name << " was not handled";
    // The expectation above does not end the function, and reading an empty optional would be
    // undefined.
    if (!answer) return {};
    EXPECT_TRUE(answer->ok()) << name << ": " << answer->error();
    return answer->ok() ? answer->value() : std::string();
  }

  // The text of a call that must have been rejected.
  std::string rejected(std::string_view name, const Json& args = Json::object()) {
    Answer answer = dispatch(name, args);
    EXPECT_TRUE(answer.has_value()) << name << " was not handled";
    if (!answer) return {};
    EXPECT_FALSE(answer->ok()) << name << " succeeded";
    // If the call succeeded after all, there is no error to read, so an empty string is returned
    // and the caller's comparison fails as well.
    return answer->ok() ? std::string() : answer->error();
  }
};

TEST_F(CommandDispatcherTest, ANameMatchesOnlyWhenEqualByteForByte) {
  using namespace std::string_literals;
  // The s suffix keeps the whole length: "quit_app\0"s has nine characters, where a plain C string
  // would end at the zero byte and equal the real command name.
  for (const std::string& name : {"Get_App_State"s, "GET_APP_STATE"s, "get_app_state "s, " get_app_state"s,
                                 "quit_app\n"s, "quit_app\0"s, "quit"s, "set-preferences"s,
                                 "install_mcp_integration"s, ""s}) {
    SCOPED_TRACE("name \"" + name + "\"");
    // The arguments would satisfy set_preferences, so only the name can be the reason that nothing
    // is handled.
    EXPECT_FALSE(dispatch(name, Json{{"autoPaste", true}, {"regionMode", "cn"}}).has_value());
  }
  // Nothing ran.
  EXPECT_TRUE(recorder_->events().empty());
  EXPECT_TRUE(recorder_->exit_requests().empty());
  // A fresh state has generation 1, so an unchanged value shows that no command has restarted the
  // relay.
  EXPECT_EQ(peek().relay_generation, 1u);
  EXPECT_FALSE(fs::exists(test_home() / ".cursor"));
  EXPECT_FALSE(fs::exists(data_dir() / "inbox"));
}

TEST_F(CommandDispatcherTest, GetAppStateAnswersTheCompactSnapshotAndIgnoresArguments) {
  const std::string answer = resolved("get_app_state", Json{{"autoPaste", "not a flag"}});

  // The answer must be the same text that the serializer gives for the current state, which also
  // shows that the mistyped argument was not looked at.
  EXPECT_EQ(answer, serialize_ui_state(build_ui_state(peek())));
  // The ordered type keeps the keys in the order of the text. The plain type would sort them, and
  // the dump below could differ from the answer without any stray whitespace.
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(answer);
  EXPECT_EQ(parsed.size(), 18u);
  EXPECT_TRUE(parsed.dump() == answer) << "not compact";
  EXPECT_TRUE(recorder_->events().empty());
}

TEST_F(CommandDispatcherTest, CommandsThatGiveNothingAnswerNull) {
  EXPECT_EQ(resolved("open_accessibility_prompt", Json{{"x", 1}}), "null");
  EXPECT_EQ(resolved("open_inbox_folder", Json{{"x", 1}}), "null");
  EXPECT_EQ(resolved("quit_app", Json{{"x", 1}}), "null");

  // The opener is a separate process, so its log lines may arrive after the commands have
  // answered. One line is expected from each of the first two commands.
  EXPECT_TRUE(wait_for_opener_calls(2, 5s));
  EXPECT_TRUE(fs::is_directory(data_dir() / "inbox"));
  // Exactly one exit request with code 0 is recorded; the test process itself keeps running.
  EXPECT_EQ(recorder_->exit_requests(), std::vector<int>{0});
  EXPECT_TRUE(recorder_->events().empty());
}

TEST_F(CommandDispatcherTest, SetPreferencesTakesItsArgumentsByKey) {
  // Keys in another order and one more than the command takes; the shell
  // hands its arguments over with their keys in the page's order.
  const nlohmann::ordered_json args = {{"regionMode", "auto"}, {"extra", {1, 2}}, {"autoPaste", false}};
  // The helper takes the plain JSON type, so the ordered value is converted here and its keys
  // arrive sorted.
  const std::string answer = resolved("set_preferences", args);

  const Json parsed = Json::parse(answer);
  EXPECT_EQ(parsed["autoPaste"], false);
  EXPECT_EQ(parsed["regionMode"], "auto");
  EXPECT_FALSE(peek().config.auto_paste);
  ASSERT_EQ(recorder_->events().size(), 1u);
  // The event carries the very text that the caller receives, so the page and the caller cannot
  // see different snapshots.
  EXPECT_EQ(recorder_->events()[0].payload, answer);
}

TEST_F(CommandDispatcherTest, AMissingOrMistypedArgumentIsRejectedBeforeTheCommandRuns) {
  // The text names the parameter at fault, so each expected message also shows which one was
  // examined first.
  const std::string prefix_auto = "invalid args `autoPaste` for command `set_preferences`: ";
  const std::string prefix_mode = "invalid args `regionMode` for command `set_preferences`: ";
  struct Case {
    Json args;
    std::string text;
  };
  // Values are not converted: 1 and "true" are no booleans, and null counts as present but of the
  // wrong type, not as missing. With "yes" and 5 both arguments are wrong, yet only autoPaste is
  // named because it is read first.
  const std::vector<Case> cases = {
      {Json::object(), prefix_auto + "missing required key"},
      {Json{{"regionMode", "cn"}}, prefix_auto + "missing required key"},
      {Json{{"autoPaste", "true"}, {"regionMode", "cn"}}, prefix_auto + "expected a boolean"},
      {Json{{"autoPaste", 1}, {"regionMode", "cn"}}, prefix_auto + "expected a boolean"},
      {Json{{"autoPaste", nullptr}, {"regionMode", "cn"}}, prefix_auto + "expected a boolean"},
      // The first parameter that cannot be obtained is the one reported.
      {Json{{"autoPaste", "yes"}, {"regionMode", 5}}, prefix_auto + "expected a boolean"},
      {Json{{"autoPaste", false}}, prefix_mode + "missing required key"},
      {Json{{"autoPaste", false}, {"regionMode", nullptr}}, prefix_mode + "expected a string"},
      {Json{{"autoPaste", false}, {"regionMode", 5}}, prefix_mode + "expected a string"},
      {Json{{"autoPaste", false}, {"regionMode", Json::array({"cn"})}}, prefix_mode + "expected a string"},
      // Key names are case-sensitive too.
      {Json{{"autopaste", false}, {"regionMode", "cn"}}, prefix_auto + "missing required key"},
  };
  // This text is not a configuration the program would write, so even saving unchanged settings
  // would show up in the comparison below.
  ASSERT_TRUE(write_whole_file(config_file(), "as it was").ok());
  // A copy, so later changes to the shared state cannot reach it.
  const RuntimeState before = peek();

  for (const Case& call : cases) {
    SCOPED_TRACE(call.args.dump());
    EXPECT_EQ(rejected("set_preferences", call.args), call.text);
  }

  const RuntimeState after = peek();
  EXPECT_EQ(after.config, before.config);
  EXPECT_EQ(after.relay_generation, 1u);
  EXPECT_EQ(after.last_event, before.last_event);
  EXPECT_EQ(config_file_bytes(), "as it was");
  EXPECT_TRUE(recorder_->events().empty());
  EXPECT_TRUE(no_worker_running());
}

TEST_F(CommandDispatcherTest, ACommandsErrorTextRejectsTheCallUnchanged) {
  // A plain file takes the place of the inbox directory, and the system's text for that must
  // arrive without any prefix.
  ASSERT_TRUE(write_whole_file(data_dir() / "inbox", "in the way").ok());
  EXPECT_EQ(rejected("open_inbox_folder"), error_text(ENOTDIR));

  // The lock stays poisoned for the rest of the test, so each of the four calls below meets it.
  poison_lock();
  EXPECT_EQ(rejected("get_app_state"), "State lock poisoned");
  EXPECT_EQ(rejected("set_preferences", Json{{"autoPaste", true}, {"regionMode", "cn"}}), "State lock poisoned");
  EXPECT_EQ(rejected("rotate_pairing_key"), "State lock poisoned");
  EXPECT_EQ(rejected("install_mcp_integrations"), "State lock poisoned");
}

TEST_F(CommandDispatcherTest, RotatePairingKeyAnswersTheNewSnapshot) {
  const std::string answer = resolved("rotate_pairing_key", Json{{"autoPaste", "ignored"}});

  const Json parsed = Json::parse(answer);
  // config_ still holds the room that the test started with, while peek shows the state after the
  // change.
  EXPECT_NE(parsed["roomId"], config_.room_id);
  EXPECT_EQ(parsed["roomId"], peek().config.room_id);
  EXPECT_EQ(parsed["lastEvent"], "已轮换全新 E2EE 配对密钥，请重新扫码");
  // A pull under the new room proves that a worker took up the new pairing, not just that the
  // state was changed. TearDown ends that worker.
  EXPECT_TRUE(wait_for_pulls(parsed["roomId"].get<std::string>(), 1));
}

TEST_F(CommandDispatcherTest, InstallMcpIntegrationsAnswersItsSnapshotWithoutAnEvent) {
  const std::string answer = resolved("install_mcp_integrations");

  const Json parsed = Json::parse(answer);
  EXPECT_EQ(parsed["lastEvent"], "已写入 MCP 配置: Cursor / Codex");
  EXPECT_EQ(parsed["mcpInstalled"], true);
  EXPECT_TRUE(fs::exists(test_home() / ".cursor" / "mcp.json"));
  // This command hands its snapshot to the caller alone, unlike set_preferences, which also emits
  // it.
  EXPECT_TRUE(recorder_->events().empty());
  EXPECT_TRUE(no_worker_running());
}

}  // namespace
}  // namespace pixlatch::app
