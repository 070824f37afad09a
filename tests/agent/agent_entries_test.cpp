/*
 * Checks the exact text produced for the agents' configuration files: a script path escaped for a
 * TOML basic string, the Codex block, and the Cursor and Claude Code entries as JSON. Whole texts
 * are compared, so a change in spacing or member order fails too.
 */
#include "agent/agent_entries.hpp"

#include <string>

#include <gtest/gtest.h>

#include "agent/agent_json.hpp"

namespace pixlatch::agent {
namespace {

using namespace std::string_literals;

TEST(TomlBasicStringEscape, EscapesWhatTomlRequiresAndNothingElse) {
  struct Case {
    std::string input;
    std::string escaped;
  };
  // A tab stays as it is, since TOML allows it in a basic string, while DEL is escaped although it
  // lies outside the low control range. The s suffix keeps the part after the NUL in the input.
  const Case cases[] = {
      {"/Users/ann/.pixlatch/mcp-server.mjs", "/Users/ann/.pixlatch/mcp-server.mjs"},
      {"", ""},
      {R"(C:\dir)", R"(C:\\dir)"},
      {R"(a"b)", R"(a\"b)"},
      {"tab\there", "tab\there"},
      {"\b\n\f\r", R"(\b\n\f\r)"},
      {"nul\0end"s, R"(nul\u0000end)"},
      {"\x01\x07\x0b\x0e\x1f", R"(\u0001\u0007\u000B\u000E\u001F)"},
      {"del\x7f", R"(del\u007F)"},
      {"/Users/José/写真/\U0001F4F7", "/Users/José/写真/\U0001F4F7"},
      {"~ and #[]='", "~ and #[]='"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(toml_basic_string_escape(c.input), c.escaped);
  }
}

TEST(CodexBlock, IsFourLinesStartingWithAnEmptyOne) {
  EXPECT_EQ(codex_block("/home/ann/.pixlatch/mcp-server.mjs"),
            "\n"
            "[mcp_servers.pixlatch]\n"
            "command = \"node\"\n"
            "args = [\"/home/ann/.pixlatch/mcp-server.mjs\"]\n");
  // The path holds two quotes and one backslash, and each gains a backslash in the TOML.
  EXPECT_EQ(codex_block(R"(/tmp/a "b"\c.mjs)"),
            "\n"
            "[mcp_servers.pixlatch]\n"
            "command = \"node\"\n"
            "args = [\"/tmp/a \\\"b\\\"\\\\c.mjs\"]\n");
}

TEST(JsonEntries, HaveExactlyTheirMembers) {
  EXPECT_EQ(write_agent_json(cursor_entry("/h/.pixlatch/mcp-server.mjs")),
            "{\n"
            "  \"args\": [\n"
            "    \"/h/.pixlatch/mcp-server.mjs\"\n"
            "  ],\n"
            "  \"command\": \"node\"\n"
            "}\n");
  EXPECT_EQ(write_agent_json(claude_code_entry("/h/.pixlatch/mcp-server.mjs")),
            "{\n"
            "  \"args\": [\n"
            "    \"/h/.pixlatch/mcp-server.mjs\"\n"
            "  ],\n"
            "  \"command\": \"node\",\n"
            "  \"env\": {},\n"
            "  \"type\": \"stdio\"\n"
            "}\n");
}

TEST(ScriptPathText, ReplacesIllFormedBytesOnly) {
  EXPECT_EQ(script_path_text("/home/ann/.pixlatch/mcp-server.mjs"), "/home/ann/.pixlatch/mcp-server.mjs");
  EXPECT_EQ(script_path_text("/home/José/.pixlatch/mcp-server.mjs"), "/home/José/.pixlatch/mcp-server.mjs");
  // The lone byte E9 starts a sequence that '/' cannot continue, so that one byte becomes U+FFFD
  // and the slash survives.
  EXPECT_EQ(script_path_text("/home/Jos\xe9/.pixlatch/mcp-server.mjs"), "/home/Jos\uFFFD/.pixlatch/mcp-server.mjs");
}

}  // namespace
}  // namespace pixlatch::agent
