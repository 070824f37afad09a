/*
 * Runs register_agent_tools on a prepared home directory and checks the labels it returns together
 * with the exact bytes, modes and links it leaves behind. Cursor's and Codex's files are created
 * when missing, while Claude Code's is updated only if it already exists. A label means that the
 * tool counts as registered, not that its file changed, and labels come in the order Cursor,
 * Claude Code, Codex. A file that cannot be used must stay as it was and costs only its own label.
 * Runs that could hang or be slow go through finishes_within.
 */
#include "agent/agent_registration.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent_json.hpp"
#include "agent/toml_reader.hpp"
#include "common/files.hpp"
#include "support/scoped_home.hpp"
#include "support/watchdog.hpp"

namespace pixlatch::agent {
namespace {

namespace fs = std::filesystem;
using Labels = std::vector<std::string>;

// The expected texts below spell this path out, so they have to change with it. No test creates a
// script there.
constexpr std::string_view kScript = "/home/ann/.pixlatch/mcp-server.mjs";

// The whole file when there were no settings to keep. "args" stands before "command" because keys
// are written sorted.
const std::string kCursorOnly =
    "{\n"
    "  \"mcpServers\": {\n"
    "    \"pixlatch\": {\n"
    "      \"args\": [\n"
    "        \"/home/ann/.pixlatch/mcp-server.mjs\"\n"
    "      ],\n"
    "      \"command\": \"node\"\n"
    "    }\n"
    "  }\n"
    "}\n";

// The leading line feed does two jobs: after a complete line it makes a blank one, and after a
// last line without a line feed it ends that line, so the header always starts its own.
const std::string kCodexBlock =
    "\n"
    "[mcp_servers.pixlatch]\n"
    "command = \"node\"\n"
    "args = [\"/home/ann/.pixlatch/mcp-server.mjs\"]\n";

// GoogleTest builds a new fixture object for each test, so each one starts with its own home_.
// Paths given to the helpers are relative to that home, except in mode_of, which takes a full
// path.
class RegisterAgentTools : public ::testing::Test {
 protected:
  fs::path at(const fs::path& relative) const { return home_.path() / relative; }

  // The file's bytes, or nothing when it cannot be read.
  std::optional<std::string> content(const fs::path& relative) const {
    const FileRead read = read_whole_file(at(relative));
    // An unreadable file gives no value instead of an empty string, so it cannot pass for an empty
    // file.
    if (read.status != FileRead::Status::ok) return std::nullopt;
    return read.bytes;
  }

  // Tests write ".cursor/mcp.json" without making the directory first, so they count on
  // home_.write to create it, and on it to replace a file left by an earlier round of a loop.
  void write(const fs::path& relative, std::string_view bytes) const { home_.write(relative, bytes); }

  Labels run(std::string_view script = kScript) const { return register_agent_tools(home_.path(), script); }

  // Names in a directory, to see that no temporary file was left behind.
  std::vector<std::string> names_in(const fs::path& relative) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(at(relative))) names.push_back(entry.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  // stat follows links, so for a link this gives the mode of its target.
  static mode_t mode_of(const fs::path& path) {
    // Zeroed, because a failed stat does not end the function: the expectation is recorded and the
    // mode comes out as 0.
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    // Drops the file type bits: a regular file's 0100600 becomes 0600.
    return status.st_mode & 07777;
  }

  testing::ScopedHome home_;
};

TEST_F(RegisterAgentTools, EmptyHomeGetsCursorAndCodexFilesButNoClaudeFile) {
  EXPECT_EQ(run(), (Labels{"Cursor", "Codex"}));
  EXPECT_EQ(content(".cursor/mcp.json"), kCursorOnly);
  EXPECT_EQ(content(".codex/config.toml"), kCodexBlock);
  // symlink_status looks at the name itself, so even a dangling link left there would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(at(".claude.json"))));
  EXPECT_EQ(names_in(".cursor"), (std::vector<std::string>{"mcp.json"}));
  EXPECT_EQ(names_in(".codex"), (std::vector<std::string>{"config.toml"}));
  // Listing the home itself shows that nothing else was put there, temporary files included.
  EXPECT_EQ(names_in(""), (std::vector<std::string>{".codex", ".cursor"}));
}

TEST_F(RegisterAgentTools, KeepsTheUsersCursorSettingsAndSortsEveryObject) {
  // The old "pixlatch" entry holds an "extra" key, which must vanish because the entry is replaced
  // and not merged. "Pixlatch" and "pix" are near misses that must survive. Values are kept but
  // not their spelling, so 1.50 comes back as 1.5.
  write(".cursor/mcp.json", R"({
  "zoom": 1.50,
  "mcpServers": {
    "other": {"command": "python3", "args": ["-m", "srv"], "env": {"TOKEN": "x", "API": "y"}},
    "pixlatch": {"command": "old", "args": [], "extra": true},
    "Pixlatch": {},
    "pix": {}
  },
  "éditeur": {"b": [], "a": {}},
  "Theme": "dark",
  "theme": "light",
  "themeName": "x"
})");
  EXPECT_EQ(run(), (Labels{"Cursor", "Codex"}));
  EXPECT_EQ(content(".cursor/mcp.json"),
            "{\n"
            "  \"Theme\": \"dark\",\n"
            "  \"mcpServers\": {\n"
            "    \"Pixlatch\": {},\n"
            "    \"other\": {\n"
            "      \"args\": [\n"
            "        \"-m\",\n"
            "        \"srv\"\n"
            "      ],\n"
            "      \"command\": \"python3\",\n"
            "      \"env\": {\n"
            "        \"API\": \"y\",\n"
            "        \"TOKEN\": \"x\"\n"
            "      }\n"
            "    },\n"
            "    \"pix\": {},\n"
            "    \"pixlatch\": {\n"
            "      \"args\": [\n"
            "        \"/home/ann/.pixlatch/mcp-server.mjs\"\n"
            "      ],\n"
            "      \"command\": \"node\"\n"
            "    }\n"
            "  },\n"
            "  \"theme\": \"light\",\n"
            "  \"themeName\": \"x\",\n"
            "  \"zoom\": 1.5,\n"
            "  \"éditeur\": {\n"
            "    \"a\": {},\n"
            "    \"b\": []\n"
            "  }\n"
            "}\n");
}

TEST_F(RegisterAgentTools, LeavesJsonFilesItCannotUseByteForByte) {
  // Three kinds of text: some the parser refuses, such as a comment, a trailing comma, a stray
  // Latin-1 byte or an overflowing number; some whose top level is not an object; and some whose
  // "mcpServers" is not an object. An explicit null belongs to the last kind and is not treated as
  // a missing key.
  const std::string cases[] = {
      "{\"mcpServers\": {}, // mine\n}",
      "{\"mcpServers\": {\"a\": {},}}",
      "[{\"mcpServers\": {}}]",
      "\"just text\"",
      "42",
      "null",
      "{\"mcpServers\": null}",
      "{\"mcpServers\": []}",
      "{\"mcpServers\": [{\"pixlatch\": {}}]}",
      "{\"mcpServers\": \"pixlatch\"}",
      "{\"name\": \"caf\xe9\"}",
      "\xEF\xBB\xBF{}",
      "{\"n\": 1e999}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    write(".cursor/mcp.json", text);
    write(".claude.json", text);
    // The Codex file is created in the first round and found already registered in the later ones;
    // the label is the same either way.
    EXPECT_EQ(run(), (Labels{"Codex"}));
    EXPECT_EQ(content(".cursor/mcp.json"), text);
    EXPECT_EQ(content(".claude.json"), text);
    EXPECT_EQ(names_in(".cursor"), (std::vector<std::string>{"mcp.json"}));
  }
}

TEST_F(RegisterAgentTools, EmptyCursorFileStartsAfreshButEmptyClaudeFileIsSkipped) {
  // White space alone counts as empty. Cursor's file is then written as if it had been missing,
  // while Claude Code's keeps its bytes and gives no label.
  for (const std::string text : {"", " \n\t\r\n"}) {
    SCOPED_TRACE(text);
    write(".cursor/mcp.json", text);
    write(".claude.json", text);
    EXPECT_EQ(run(), (Labels{"Cursor", "Codex"}));
    EXPECT_EQ(content(".cursor/mcp.json"), kCursorOnly);
    EXPECT_EQ(content(".claude.json"), text);
  }
}

TEST_F(RegisterAgentTools, ClaudeFileGetsItsEntryAndTheRestComesOutSorted) {
  // There is no "mcpServers" here, so it has to be added. The nested objects are out of order to
  // show that sorting reaches below the top level.
  write(".claude.json",
        R"({"numStartups": 12, "projects": {"/b": {"allowedTools": []}, "/a": {"history": [{"display": "hi\n", "pastedContents": {}}]}}, "autoUpdates": false, "userID": "abc"})");
  EXPECT_EQ(run(), (Labels{"Cursor", "Claude Code", "Codex"}));
  // Claude Code's entry carries "env" and "type", which Cursor's does not have.
  EXPECT_EQ(content(".claude.json"),
            "{\n"
            "  \"autoUpdates\": false,\n"
            "  \"mcpServers\": {\n"
            "    \"pixlatch\": {\n"
            "      \"args\": [\n"
            "        \"/home/ann/.pixlatch/mcp-server.mjs\"\n"
            "      ],\n"
            "      \"command\": \"node\",\n"
            "      \"env\": {},\n"
            "      \"type\": \"stdio\"\n"
            "    }\n"
            "  },\n"
            "  \"numStartups\": 12,\n"
            "  \"projects\": {\n"
            "    \"/a\": {\n"
            "      \"history\": [\n"
            "        {\n"
            "          \"display\": \"hi\\n\",\n"
            "          \"pastedContents\": {}\n"
            "        }\n"
            "      ]\n"
            "    },\n"
            "    \"/b\": {\n"
            "      \"allowedTools\": []\n"
            "    }\n"
            "  },\n"
            "  \"userID\": \"abc\"\n"
            "}\n");
}

TEST_F(RegisterAgentTools, ClaudeEntryReplacesAnOldOneAndKeepsOtherServers) {
  // The old entry is of another type and has a "url". Merging would leave that key next to the new
  // command, so the expected text has no trace of it.
  write(".claude.json",
        R"({"mcpServers": {"pixlatch": {"type": "sse", "url": "http://x"}, "fs": {"type": "stdio", "command": "npx"}}})");
  EXPECT_EQ(run(), (Labels{"Cursor", "Claude Code", "Codex"}));
  EXPECT_EQ(content(".claude.json"),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"fs\": {\n"
            "      \"command\": \"npx\",\n"
            "      \"type\": \"stdio\"\n"
            "    },\n"
            "    \"pixlatch\": {\n"
            "      \"args\": [\n"
            "        \"/home/ann/.pixlatch/mcp-server.mjs\"\n"
            "      ],\n"
            "      \"command\": \"node\",\n"
            "      \"env\": {},\n"
            "      \"type\": \"stdio\"\n"
            "    }\n"
            "  }\n"
            "}\n");
}

TEST_F(RegisterAgentTools, AppendsTheCodexBlockAfterWhateverTheFileEndsWith) {
  struct Case {
    const char* what;
    std::string before;
  };
  // The last case ends its lines with CR LF. Those bytes stay as they are, although the appended
  // block uses bare line feeds.
  const Case cases[] = {
      {"last line with a line feed", "model = \"o3\"\n"},
      {"last line without a line feed", "model = \"o3\""},
      {"carriage returns and line feeds", "model = \"o3\"\r\n[mcp_servers.other]\r\ncommand = \"x\"\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(".codex/config.toml", c.before);
    EXPECT_EQ(run(), (Labels{"Cursor", "Codex"}));
    EXPECT_EQ(content(".codex/config.toml"), c.before + kCodexBlock);
  }
}

TEST_F(RegisterAgentTools, AnyMentionOfTheCodexHeaderCountsAsRegistered) {
  // The header is looked for as plain characters, so a commented-out one counts as well. An entry
  // with another command is not brought up to date either.
  for (const std::string text : {"[mcp_servers.pixlatch]\ncommand = \"other\"\n", "# [mcp_servers.pixlatch]\n"}) {
    write(".codex/config.toml", text);
    EXPECT_EQ(run(), (Labels{"Cursor", "Codex"}));
    EXPECT_EQ(content(".codex/config.toml"), text);
  }
}

// The file must stay readable to Codex: a table declared twice is refused
// by every TOML reader, so the block goes in only where it adds a table.
TEST_F(RegisterAgentTools, CodexFileIsNeverLeftDeclaringATableTwice) {
  // appended: the block is added and the label given. kept_registered: the bytes stay and the
  // label is given, because our table is already there. kept_unregistered: the bytes stay and
  // there is no label, because something that is not a table occupies a name the block needs.
  enum class Outcome { appended, kept_registered, kept_unregistered };
  struct Case {
    const char* what;
    std::string before;
    Outcome outcome;
  };
  // An inline table cannot be extended later in TOML, so servers given as one without our entry
  // leave no place for the block. A table that is only implied by [mcp_servers.pixlatch.env] may
  // still be declared, so there the block goes in. The header of pixlatch2 does not contain ours,
  // since the closing bracket differs. Text that is not TOML gets the block too, as it cannot be
  // made any less readable.
  const Case cases[] = {
      {"dotted keys", "mcp_servers.pixlatch.command = \"node\"\nmcp_servers.pixlatch.args = [\"/x\"]\n",
       Outcome::kept_registered},
      {"inline table", "[mcp_servers]\npixlatch = { command = \"node\", args = [\"/x\"] }\n",
       Outcome::kept_registered},
      {"quoted header", "[mcp_servers.\"pixlatch\"]\ncommand = \"node\"\n", Outcome::kept_registered},
      {"header with spaces", "[ mcp_servers . pixlatch ]\ncommand = \"node\"\n", Outcome::kept_registered},
      // White space after a line-ending backslash, then letters that the
      // TOML library cannot classify by itself.
      {"dotted keys after a continued string",
       "note = \"\"\"\\\n  été 「ok」 \xef\xbb\xbb\"\"\"\nmcp_servers.pixlatch.command = \"node\"\n", Outcome::kept_registered},
      {"servers as one inline table", "mcp_servers = { pixlatch = { command = \"node\" } }\n",
       Outcome::kept_registered},
      {"servers as a string", "mcp_servers = \"none\"\n", Outcome::kept_unregistered},
      {"servers as an array", "mcp_servers = []\n", Outcome::kept_unregistered},
      {"servers as an inline table without ours", "mcp_servers = { other = { command = \"x\" } }\n",
       Outcome::kept_unregistered},
      {"our name holding a string", "[mcp_servers]\npixlatch = \"node\"\n", Outcome::kept_unregistered},
      {"our name holding an array", "mcp_servers.pixlatch = [\"node\"]\n", Outcome::kept_unregistered},
      // The header's characters stand inside this one, and they alone count.
      {"our name as an array of tables", "[[mcp_servers.pixlatch]]\ncommand = \"node\"\n",
       Outcome::kept_registered},
      {"plain file with other servers",
       "model = \"o3\"\n\n[mcp_servers.other]\ncommand = \"npx\"\n[mcp_servers.pixlatch2]\ncommand = \"y\"\n",
       Outcome::appended},
      {"servers as a table of dotted keys", "[mcp_servers]\nother.command = \"npx\"\n", Outcome::appended},
      {"our table only implied by a sub-table", "[mcp_servers.pixlatch.env]\nPIXLATCH_INBOX = \"/in\"\n",
       Outcome::appended},
      {"not TOML", "model = \n[mcp_servers]\n[mcp_servers]\n", Outcome::appended},
      {"not TOML: a header beginning with a control character", "[\x01]\n", Outcome::appended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(".codex/config.toml", c.before);
    // Cursor's file is valid in each round, so only the Codex label depends on the case.
    const Labels expected_labels =
        c.outcome == Outcome::kept_unregistered ? Labels{"Cursor"} : Labels{"Cursor", "Codex"};
    EXPECT_EQ(run(), expected_labels);
    const std::string expected = c.outcome == Outcome::appended ? c.before + kCodexBlock : c.before;
    const std::optional<std::string> after = content(".codex/config.toml");
    // Fatal, because the optional is dereferenced below.
    ASSERT_EQ(after, expected);
    // Only a file that was TOML before can be expected to be TOML afterwards, so the broken inputs
    // skip this check.
    if (c.outcome == Outcome::appended && read_toml(c.before)) {
      const toml::parse_result parsed = read_toml(*after);
      ASSERT_TRUE(parsed) << parsed.error().description();
      // Parsing alone would not show that the block landed in the right table; looking up the
      // command does, also where the table was only implied before.
      EXPECT_EQ(parsed.table()["mcp_servers"]["pixlatch"]["command"].value<std::string>(), "node");
    }
  }
}

TEST_F(RegisterAgentTools, CodexFileThatIsNotUtf8IsLeftAlone) {
  // The byte E9 followed by a quote is not valid UTF-8. Unlike other text that is not TOML, such a
  // file does not get the block.
  const std::string text = "model = \"caf\xe9\"\n";
  write(".codex/config.toml", text);
  EXPECT_EQ(run(), (Labels{"Cursor"}));
  EXPECT_EQ(content(".codex/config.toml"), text);
}

TEST_F(RegisterAgentTools, RunningTwiceChangesNothing) {
  write(".claude.json", "{\"b\": 1, \"a\": 2}");
  write(".codex/config.toml", "model = \"o3\"");
  // The first run does the changing: it creates Cursor's file, sorts Claude Code's and appends to
  // Codex's. Its results are what the second run must reproduce.
  const Labels first = run();
  const auto cursor = content(".cursor/mcp.json");
  const auto claude = content(".claude.json");
  const auto codex = content(".codex/config.toml");
  EXPECT_EQ(first, (Labels{"Cursor", "Claude Code", "Codex"}));
  EXPECT_EQ(run(), first);
  EXPECT_EQ(content(".cursor/mcp.json"), cursor);
  EXPECT_EQ(content(".claude.json"), claude);
  EXPECT_EQ(content(".codex/config.toml"), codex);
  // Equality between the runs would also hold if both had done nothing, so the content is checked
  // once against the expected text, with a single block.
  EXPECT_EQ(codex, "model = \"o3\"" + kCodexBlock);
}

TEST_F(RegisterAgentTools, ScriptPathWithQuoteAndBackslashIsEscapedForEachFormat) {
  write(".claude.json", "{}");
  // The path contains quotes, a backslash and a real tab. The tab is where the formats part: a
  // TOML basic string may hold it raw, whereas JSON requires an escape.
  const std::string script = "/home/a \"b\"\\c/\t.pixlatch/mcp-server.mjs";
  EXPECT_EQ(run(script), (Labels{"Cursor", "Claude Code", "Codex"}));
  EXPECT_EQ(content(".codex/config.toml"),
            "\n[mcp_servers.pixlatch]\ncommand = \"node\"\n"
            "args = [\"/home/a \\\"b\\\"\\\\c/\t.pixlatch/mcp-server.mjs\"]\n");
  const std::string json_path = "\"/home/a \\\"b\\\"\\\\c/\\t.pixlatch/mcp-server.mjs\"";
  // Eight spaces are the indentation of an element of "args", four levels down, and the line feed
  // right after it shows that no second argument follows.
  EXPECT_NE(content(".cursor/mcp.json")->find("        " + json_path + "\n"), std::string::npos);
  EXPECT_NE(content(".claude.json")->find("        " + json_path + "\n"), std::string::npos);
}

TEST_F(RegisterAgentTools, HomeWhereNothingCanBeCreatedGivesNoLabels) {
  // A plain file under the directory's name keeps the directory from being created, so neither
  // tool file can come into being.
  write(".cursor", "a file where the directory should be");
  write(".codex", "another one");
  fs::create_directory(at(".claude.json"));
  EXPECT_EQ(run(), Labels{});
  EXPECT_EQ(content(".cursor"), "a file where the directory should be");
  EXPECT_EQ(content(".codex"), "another one");
  // Still an empty directory: it was neither replaced nor used to hold a temporary file.
  EXPECT_TRUE(fs::is_empty(at(".claude.json")));
}

TEST_F(RegisterAgentTools, UnreadableOrUnwritableToolFilesAreSkipped) {
  // Directories in the files' places cannot be read as files.
  fs::create_directories(at(".cursor/mcp.json"));
  // Claude Code's file is simply absent in this first half, which is why no label is expected at
  // all.
  fs::create_directories(at(".codex/config.toml"));
  EXPECT_EQ(run(), Labels{});

  // A dangling link reads as missing; the Cursor write to its target's missing
  // directory fails, and Claude Code's file is never created through one.
  fs::remove(at(".cursor/mcp.json"));
  fs::create_symlink(at("nowhere/mcp.json"), at(".cursor/mcp.json"));
  // Nothing exists here yet; remove then returns false without an error.
  fs::remove(at(".claude.json"));
  // The target would lie in the home, which exists, so a write through this link would succeed.
  // That it is not created comes from the rule on missing files and not from a failed write.
  fs::create_symlink(at("claude-target.json"), at(".claude.json"));
  // The directory in place of Codex's file is still there from the first half, so that label stays
  // away too.
  EXPECT_EQ(run(), Labels{});
  EXPECT_FALSE(fs::exists(at("nowhere")));
  EXPECT_FALSE(fs::exists(at("claude-target.json")));
}

TEST_F(RegisterAgentTools, ExistingFilesKeepTheirPermissionBitsAndNewOnesGetTheDefault) {
  write(".cursor/mcp.json", "{}");
  write(".claude.json", "{}");
  // Unlike an empty Claude Code file, an empty Codex file is registered: the block is appended to
  // nothing.
  write(".codex/config.toml", "");
  // Three different modes, so that a fixed mode given to all files could not pass.
  fs::permissions(at(".cursor/mcp.json"), fs::perms(0600));
  fs::permissions(at(".claude.json"), fs::perms(0640));
  fs::permissions(at(".codex/config.toml"), fs::perms(0604));
  EXPECT_EQ(run(), (Labels{"Cursor", "Claude Code", "Codex"}));
  EXPECT_EQ(mode_of(at(".cursor/mcp.json")), 0600u);
  EXPECT_EQ(mode_of(at(".claude.json")), 0640u);
  EXPECT_EQ(mode_of(at(".codex/config.toml")), 0604u);

  // With their directories gone, Cursor's and Codex's files are new again and can no longer take
  // over an earlier mode.
  fs::remove_all(at(".cursor"));
  fs::remove_all(at(".codex"));
  // The mask can be read only by setting it, so it is put back at once. With a mask of 022 a new
  // file is expected to have 0666 & ~022 = 0644.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(run(), (Labels{"Cursor", "Claude Code", "Codex"}));
  EXPECT_EQ(mode_of(at(".cursor/mcp.json")), 0666u & ~mask);
  EXPECT_EQ(mode_of(at(".codex/config.toml")), 0666u & ~mask);
}

TEST_F(RegisterAgentTools, SymlinkedFilesStayLinksAndTheirTargetsAreUpdated) {
  write("dotfiles/claude.json", "{}");
  write("dotfiles/codex.toml", "model = \"o3\"\n");
  fs::permissions(at("dotfiles/claude.json"), fs::perms(0600));
  // A relative target is resolved from the link's own directory, here the home. The Codex link
  // sits one level lower and is absolute, so both kinds are covered.
  fs::create_symlink("dotfiles/claude.json", at(".claude.json"));
  fs::create_directories(at(".codex"));
  fs::create_symlink(at("dotfiles/codex.toml"), at(".codex/config.toml"));

  EXPECT_EQ(run(), (Labels{"Cursor", "Claude Code", "Codex"}));
  // Renaming a new file over the name would turn the link into a regular file.
  EXPECT_TRUE(fs::is_symlink(at(".claude.json")));
  EXPECT_TRUE(fs::is_symlink(at(".codex/config.toml")));
  EXPECT_NE(content("dotfiles/claude.json")->find("\"type\": \"stdio\""), std::string::npos);
  EXPECT_EQ(content("dotfiles/codex.toml"), "model = \"o3\"\n" + kCodexBlock);
  EXPECT_EQ(mode_of(at("dotfiles/claude.json")), 0600u);
  // A temporary file could also have been left beside the targets, so their directory is listed as
  // well.
  EXPECT_EQ(names_in("dotfiles"), (std::vector<std::string>{"claude.json", "codex.toml"}));
}

// Claude Code keeps one entry per project ever opened, so its file grows
// large in ordinary use; registering must stay quick and lose none of it.
TEST_F(RegisterAgentTools, LargeClaudeFileRegistersQuicklyAndKeepsEveryEntry) {
  // An entry takes about 64 bytes, which makes roughly 2.5 million in all.
  constexpr int kProjects = 40000;
  std::string text = "{\"numStartups\": 7, \"projects\": {";
  for (int i = 0; i < kProjects; ++i) {
    if (i > 0) text += ", ";
    // The brackets in "fix [it]" make sure that strings with brackets are part of what is timed.
    text += "\"/home/ann/src/p" + std::to_string(i) + "\": {\"history\": [{\"display\": \"fix [it]\"}]}";
  }
  text += "}}";
  // Keeps the test meaningful if the entries are ever shortened: a small file would pass the
  // deadline however slow the method.
  ASSERT_GE(text.size(), std::size_t{2'000'000});
  write(".claude.json", text);

  // Shared with the closure, which also copies the path, so work still going on after the deadline
  // does not touch variables of a test that has returned. "not run" differs from any real result.
  auto labels = std::make_shared<Labels>(Labels{"not run"});
  const fs::path home = home_.path();
  // A second in the optimised program (which takes well under a tenth of
  // that); checking the depth through a parser callback took 7.3 s there.
  const std::chrono::milliseconds deadline{1000 * testing::kBuildSlowdown};
  // Fatal, so that the labels are not read while the work may still be writing them.
  ASSERT_TRUE(testing::finishes_within(deadline, [labels, home] { *labels = register_agent_tools(home, kScript); }));
  EXPECT_EQ(*labels, (Labels{"Cursor", "Claude Code", "Codex"}));
  // A missing file becomes an empty text, which the parser refuses, so the next line reports it.
  Result<nlohmann::json> after = parse_agent_json(content(".claude.json").value_or(""));
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ((*after)["numStartups"], 7);
  // Counted before the lookup below, because operator[] adds a missing key to a JSON object.
  EXPECT_EQ((*after)["projects"].size(), std::size_t{kProjects});
  // p39999 is the last entry generated, so a file cut short would not have it.
  EXPECT_EQ((*after)["projects"]["/home/ann/src/p39999"]["history"][0]["display"], "fix [it]");
  EXPECT_EQ((*after)["mcpServers"]["pixlatch"]["type"], "stdio");
}

// The write honours how the user set a file up. Here as root too: a file
// without write bits stays, and a hard link is written through.
TEST_F(RegisterAgentTools, ReadOnlyFilesAreSkippedAndHardLinksKeepSharingTheContent) {
  write(".cursor/mcp.json", "{}");
  write(".codex/config.toml", "model = \"o3\"\n");
  fs::permissions(at(".cursor/mcp.json"), fs::perms(0444));
  fs::permissions(at(".codex/config.toml"), fs::perms(0400));
  write("dotfiles/claude.json", "{}");
  // Both names now stand for one file, with a link count of 2.
  fs::create_hard_link(at("dotfiles/claude.json"), at(".claude.json"));

  EXPECT_EQ(run(), (Labels{"Claude Code"}));
  EXPECT_EQ(content(".cursor/mcp.json"), "{}");
  EXPECT_EQ(content(".codex/config.toml"), "model = \"o3\"\n");
  EXPECT_EQ(mode_of(at(".cursor/mcp.json")), 0444u);
  EXPECT_EQ(mode_of(at(".codex/config.toml")), 0400u);
  // Writing a new file and renaming it over .claude.json would leave this count at 1 and the
  // dotfiles copy out of date.
  EXPECT_EQ(fs::hard_link_count(at(".claude.json")), 2u);
  EXPECT_TRUE(fs::equivalent(at(".claude.json"), at("dotfiles/claude.json")));
  EXPECT_NE(content("dotfiles/claude.json")->find("\"type\": \"stdio\""), std::string::npos);
  EXPECT_EQ(names_in("dotfiles"), (std::vector<std::string>{"claude.json"}));
}

// What stands at a tool's name may be anything: registering must neither
// wait on it nor replace it, and a file too large to parse stays as it is.
TEST_F(RegisterAgentTools, FifosDevicesAndOversizedFilesAreSkippedAndLeftInPlace) {
  // place puts the obstacle at a path, and type is what must still be found under that name after
  // the run.
  struct Hostile {
    const char* what;
    void (*place)(const fs::path& at);
    fs::file_type type;
  };
  // Opening a FIFO to read normally waits for a writer, and /dev/zero never comes to an end, so a
  // careless read of either would not return.
  const Hostile kHostile[] = {
      {"FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }, fs::file_type::fifo},
      {"link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }, fs::file_type::symlink},
      {"file over the parsing bound", [](const fs::path& at) {
         ASSERT_TRUE(write_whole_file(at, "{}").ok());
         // Extends the file to one byte over the bound, the smallest size that must be refused,
         // without writing the bytes out.
         ASSERT_EQ(::truncate(at.c_str(), static_cast<off_t>(kMaxParsedFileBytes) + 1), 0);  // sparse
       },
       fs::file_type::regular},
  };
  const fs::path kFiles[] = {".cursor/mcp.json", ".claude.json", ".codex/config.toml"};
  for (const Hostile& hostile : kHostile) {
    SCOPED_TRACE(hostile.what);
    fs::create_directories(at(".cursor"));
    fs::create_directories(at(".codex"));
    for (const fs::path& file : kFiles) hostile.place(at(file));

    auto labels = std::make_shared<Labels>(Labels{"not run"});
    const fs::path home = home_.path();
    // What matters here is that the run ends at all, so it gets the deadline for hangs and not one
    // for speed.
    ASSERT_TRUE(testing::finishes_within(testing::kHangDeadline,
                                         [labels, home] { *labels = register_agent_tools(home, kScript); }));
    EXPECT_EQ(*labels, Labels{});
    for (const fs::path& file : kFiles) {
      SCOPED_TRACE(file.string());
      // Looks at the name and not through it: the link to /dev/zero must still be a symlink, where
      // following it would report a character device.
      EXPECT_EQ(fs::symlink_status(at(file)).type(), hostile.type);
      if (hostile.type == fs::file_type::regular) {
        EXPECT_EQ(fs::file_size(at(file)), kMaxParsedFileBytes + 1);
      }
    }
    EXPECT_EQ(names_in(".cursor"), (std::vector<std::string>{"mcp.json"}));
    // Clears the names for the next obstacle, since mkfifo and create_symlink fail on a name that
    // exists. For a link, this removes the link and not its target.
    for (const fs::path& file : kFiles) fs::remove(at(file));
  }
}

}  // namespace
}  // namespace pixlatch::agent
