/*
 * Checks how the configuration record is turned into JSON, parsed under strict rules, loaded with
 * repairs and saved. The parser and serializer tests work on strings alone; the fixture's tests
 * place something at the config path under a scoped home, load or save, and then compare the
 * record with the file's text, permissions and modification time. A load that finds nothing to
 * repair must leave the file untouched, while a repaired or fresh record must be on disk in
 * exactly the serializer's form. The file is dated back before such a load, so that a rewrite
 * shows even if the bytes are equal.
 */
#include "config/app_config.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/files.hpp"
#include "config/identity.hpp"
#include "config/paths.hpp"
#include "support/scoped_home.hpp"
#include "support/watchdog.hpp"

namespace pixlatch::config {
namespace {

namespace fs = std::filesystem;

// These three have the lengths of a generated identity (32, 43 and 24 characters), so a load has
// no reason to repair them.
constexpr std::string_view kRoom = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
constexpr std::string_view kDevice = "dev_00112233445566778899";

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The three required members, as a file would hold them.
std::string required_members(std::string_view room = kRoom, std::string_view key = kKey,
                             std::string_view device = kDevice) {
  return "\"room_id\": " + quoted(room) + ", \"key_b64\": " + quoted(key) + ", \"device_hash\": " + quoted(device);
}

// The members are not checked: a trailing comma or a duplicate passes through, which the rejection
// cases rely on.
std::string object(std::string_view members) { return "{" + std::string(members) + "}"; }

// Gives a test its own home and the helpers to plant a config file and look at what a load or save
// made of it.
class ConfigFileTest : public ::testing::Test {
 protected:
  void write_config(std::string_view text) {
    // On a new home the directory does not exist yet, and the file needs it.
    fs::create_directories(glintway_dir());
    ASSERT_TRUE(write_whole_file(config_path(), text).ok());
  }
  static std::string config_text() { return read_whole_file(config_path()).bytes; }
  static struct stat status_of(const fs::path& path) {
    struct stat status {};
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one. After a failure the caller gets the zeroed struct.
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
  }
  // Sets an old modification time, so that any rewrite shows as a change.
  static void age(const fs::path& path) {
    // The first entry is the access time, the second the modification time. Tests compare st_mtim
    // with this same number, so the two must change together.
    const timespec times[2] = {{978307200, 0}, {978307200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  static void expect_fresh_identity(const AppConfig& config) {
    EXPECT_EQ(config.room_id.size(), 32u);
    EXPECT_EQ(config.key_b64.size(), 43u);
    EXPECT_TRUE(decode_aes_key(config.key_b64).ok());
    EXPECT_EQ(config.device_hash.size(), 24u);
    // The lengths alone prove nothing here, as kRoom and kDevice have them too; the difference
    // shows that the planted identity was given up.
    EXPECT_NE(config.room_id, kRoom);
    EXPECT_NE(config.device_hash, kDevice);
  }

  // Must stay above home_: members are initialised in the order of declaration, and home_ reads
  // its path from this one.
  testing::ScopedHome scoped_home_;
  const fs::path home_ = scoped_home_.path();
};

TEST(SerializeConfigJson, WritesSevenKeysInOrderWithMinimalEscaping) {
  AppConfig config;
  // The quote and the backslash need an escape, the slash does not and must come out bare.
  config.room_id = "a\"b\\c/d";
  config.key_b64 = "\xC3\xA9\x01\x1F";
  config.device_hash = "\b\f\n\r\t";
  config.auto_paste = false;
  config.region_mode = std::string("\x7F\0 ", 3);
  config.cn_url = "\xE4\xB8\xAD";
  config.global_url = "https://g.example/";
  const std::string expected =
      "{\n"
      "  \"room_id\": \"a\\\"b\\\\c/d\",\n"
      "  \"key_b64\": \"\xC3\xA9\\u0001\\u001f\",\n"
      "  \"device_hash\": \"\\b\\f\\n\\r\\t\",\n"
      "  \"auto_paste\": false,\n"
      "  \"region_mode\": \"\x7F\\u0000 \",\n"
      "  \"cn_url\": \"\xE4\xB8\xAD\",\n"
      "  \"global_url\": \"https://g.example/\"\n"
      "}\n";
  EXPECT_EQ(serialize_config_json(config), expected);

  // The way back must restore the record in full, the NUL and the control characters included.
  const Result<AppConfig> parsed = parse_config_json(expected);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(*parsed, config);
}

TEST(ParseConfigJson, MissingOptionalKeysTakeTheDefaults) {
  // Space, tab, carriage return and line feed are the whole of JSON's white space, and are allowed
  // around the object.
  const Result<AppConfig> parsed = parse_config_json(" \t\r\n" + object(required_members()) + "\n\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->room_id, kRoom);
  EXPECT_EQ(parsed->key_b64, kKey);
  EXPECT_EQ(parsed->device_hash, kDevice);
  EXPECT_TRUE(parsed->auto_paste);
  EXPECT_EQ(parsed->region_mode, "auto");
  EXPECT_EQ(parsed->cn_url, default_cn_url());
  EXPECT_EQ(parsed->global_url, default_global_url());
  // Spelled out once, since comparing with the functions alone would not notice a changed default.
  EXPECT_EQ(default_cn_url(), "https://cn.relay.pixlatch.app:9443");
  EXPECT_EQ(default_global_url(), "https://relay.pixlatch.app");
}

TEST(ParseConfigJson, AcceptsAnyOrderAndSkipsUnknownMembers) {
  // A name counts as known only at the top level and letter for letter: "room_id" inside "nested"
  // sets nothing, and "Auto_Paste" may hold null. An unknown name may even repeat, as "extra"
  // does. The 100000 nested brackets would exhaust the stack of a reader that calls itself for
  // every level.
  const std::string cases[] = {
      "{\"global_url\": \"g\", \"device_hash\": \"d\", \"auto_paste\": false, \"key_b64\": \"k\", "
      "\"cn_url\": \"c\", \"region_mode\": \"cn\", \"room_id\": \"r\"}",
      object(required_members() + ", \"extra\": [{\"room_id\": 1, \"a\": [null, true]}, {}], \"extra\": 2.5e3"),
      object("\"nested\": {\"room_id\": {\"room_id\": []}}, " + required_members()),
      object(required_members() + ", \"Auto_Paste\": null, \"\": \"\", \"auto_paste \": 7"),
      // An escaped name is the same name.
      "{\"room\\u005fid\": \"r\", \"key_b64\": \"k\", \"device_hash\": \"d\"}",
      // What JSON's grammar allows but a JSON library may refuse to build.
      object(required_members() + ", \"note\": 1e400"),
      object(required_members() + ", \"note\": -" + std::string(400, '9')),
      object("\"note\": \"\\ud800\", " + required_members()),
      object(required_members() + ", \"\\udc00\": [\"\\ude00\\ud83d\", {\"\\ud800\": 1e-999}]"),
      object(required_members() + ", \"deep\": " + std::string(100000, '[') + std::string(100000, ']')),
      // Half a surrogate pair after a known name is another name.
      object(required_members() + ", \"room_id\\ud800\": 1"),
  };
  for (const std::string& text : cases) {
    const Result<AppConfig> parsed = parse_config_json(text);
    EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.error();
  }
  // Relies on the reordered object staying first in the array.
  const Result<AppConfig> reordered = parse_config_json(cases[0]);
  ASSERT_TRUE(reordered.ok());
  // The values follow the order in which AppConfig declares its fields, not the order in the text.
  const AppConfig expected{"r", "k", "d", false, "cn", "c", "g"};
  EXPECT_EQ(*reordered, expected);
}

TEST(ParseConfigJson, RejectsAnythingButTheStrictShape) {
  // This text alone is accepted, so a case that adds something to it is refused for what it adds.
  const std::string good = object(required_members());
  // A known name may appear once, even if the second value is equal, and its type must match
  // without conversion: neither 1 nor "true" is a boolean. Form feed and a byte order mark are not
  // JSON white space. Invalid UTF-8 is refused even under an unknown name, where an escaped half
  // surrogate would pass. The last case, 100000 brackets left open, must fail cleanly and not
  // exhaust the stack.
  const std::string cases[] = {
      "",
      " \n",
      "\xEF\xBB\xBF" + good,
      object(required_members() + ","),
      good + " x",
      good + "{}",
      good + "\f",
      "\f" + good,
      good + " // note",
      object(required_members() + ", \"auto_paste\": \"true\""),
      object(required_members() + ", \"auto_paste\": 1"),
      object(required_members() + ", \"auto_paste\": null"),
      object(required_members() + ", \"region_mode\": [\"cn\"]"),
      object(required_members() + ", \"cn_url\": 5"),
      object(required_members() + ", \"global_url\": {}"),
      object(required_members() + ", \"global_url\": null"),
      "{\"room_id\": null, \"key_b64\": \"k\", \"device_hash\": \"d\"}",
      "{\"room_id\": 12, \"key_b64\": \"k\", \"device_hash\": \"d\"}",
      "{\"room_id\": \"r\", \"key_b64\": true, \"device_hash\": \"d\"}",
      object(required_members() + ", \"room_id\": \"again\""),
      object(required_members() + ", \"auto_paste\": true, \"auto_paste\": true"),
      "{\"key_b64\": \"k\", \"device_hash\": \"d\"}",
      "{\"room_id\": \"r\", \"device_hash\": \"d\"}",
      "{\"room_id\": \"r\", \"key_b64\": \"k\"}",
      "{\"Room_id\": \"r\", \"key_b64\": \"k\", \"device_hash\": \"d\"}",
      "{'room_id': 'r', 'key_b64': 'k', 'device_hash': 'd'}",
      "[" + required_members() + "]",
      "[]",
      "\"text\"",
      "null",
      "{\"room_id\": \"\xFF\", \"key_b64\": \"k\", \"device_hash\": \"d\"}",
      object(required_members() + ", \"unknown\": \"\xC0\xAF\""),
      good + "\xFF",
      // The library's reader would stop at the NUL and take what comes before.
      good + std::string(1, '\0') + "anything at all",
      good + std::string(1, '\0'),
      // A known string holds text: half a surrogate pair is none.
      object(required_members("0123456789abcdef\\ud800")),
      object(required_members() + ", \"cn_url\": \"https://a\\udc00\""),
      // An unknown member's value must still be JSON.
      object(required_members() + ", \"note\": 01"),
      object(required_members() + ", \"note\": 1."),
      object(required_members() + ", \"note\": NaN"),
      object(required_members() + ", \"note\": \"\\x\""),
      object(required_members() + ", \"note\": \"\\ud80\""),
      object(required_members() + ", \"note\": \"tab\there\""),
      object(required_members() + ", \"note\": [1,]"),
      object(required_members() + ", \"note\": {\"a\" 1}"),
      object(required_members() + ", \"note\": " + std::string(100000, '[')),
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(parse_config_json(text).ok()) << text;
  }
}

TEST_F(ConfigFileTest, FreshStartCreatesDirectoriesAndAnOwnerOnlyFile) {
  // With an empty mask the system takes no permission bits away, so the 0600 checked below must
  // come from the code that creates the file.
  const mode_t old_umask = ::umask(0);
  const AppConfig config = load_or_init_config();
  ::umask(old_umask);

  EXPECT_TRUE(fs::is_directory(home_ / ".pixlatch"));
  EXPECT_TRUE(fs::is_directory(home_ / ".pixlatch" / "inbox"));
  expect_fresh_identity(config);
  EXPECT_TRUE(config.auto_paste);
  EXPECT_EQ(config.region_mode, "auto");
  EXPECT_EQ(config.cn_url, default_cn_url());
  EXPECT_EQ(config.global_url, default_global_url());

  const std::string text = config_text();
  // What was returned is also what was stored, so the next start finds the same identity.
  EXPECT_EQ(text, serialize_config_json(config));
  EXPECT_TRUE(text.starts_with("{\n  \"room_id\": \"" + config.room_id + "\",\n  \"key_b64\": "));
  EXPECT_TRUE(text.ends_with("\"\n}\n"));
  // The mask drops the file type from st_mode and keeps the permission bits with setuid, setgid
  // and sticky.
  EXPECT_EQ(status_of(config_path()).st_mode & 07777, 0600u);
}

TEST_F(ConfigFileTest, RejectedOrUnreadableFileGivesWayToAFreshRecord) {
  // One defect costs the whole record: in the first case the room, key and device are good, yet a
  // string for "auto_paste" makes all three fresh. Nothing is salvaged from a text that does not
  // parse.
  const std::string cases[] = {
      object(required_members() + ", \"auto_paste\": \"true\""),
      "{\"room_id\": null, \"key_b64\": \"k\", \"device_hash\": \"d\"}",
      object(required_members() + ", \"room_id\": \"" + std::string(kRoom) + "\""),
      object(required_members() + ","),
      object(required_members()) + "]",
      "",
      object(required_members("0123456789abcdef\xFF")),
  };
  for (const std::string& text : cases) {
    write_config(text);
    const AppConfig config = load_or_init_config();
    expect_fresh_identity(config);
    // The rejected text has been replaced on disk; otherwise the next start would reject it again
    // and make yet another identity.
    EXPECT_EQ(config_text(), serialize_config_json(config)) << text;
  }
}

TEST_F(ConfigFileTest, FileWithOnlyTheRequiredKeysIsNotRewritten) {
  // One line without the optional members, unlike the serializer's layout, so filling in defaults
  // and saving them would change the text.
  const std::string text = object(required_members());
  write_config(text);
  age(config_path());
  const AppConfig config = load_or_init_config();
  EXPECT_EQ(config.room_id, kRoom);
  EXPECT_EQ(config.key_b64, kKey);
  EXPECT_EQ(config.device_hash, kDevice);
  EXPECT_TRUE(config.auto_paste);
  EXPECT_EQ(config.region_mode, "auto");
  EXPECT_EQ(config.cn_url, default_cn_url());
  EXPECT_EQ(config.global_url, default_global_url());
  EXPECT_EQ(config_text(), text);
  EXPECT_EQ(status_of(config_path()).st_mtim.tv_sec, 978307200);
}

// A config text that parses, whether loading it must save the file, and what the loaded record
// must hold.
struct RepairCase {
  const char* name;
  std::string text;
  // False demands that neither the bytes nor the modification time change.
  bool rewritten;
  std::function<void(const AppConfig& loaded)> check;
};

TEST_F(ConfigFileTest, RepairsKnownDefectsWithOneSave) {
  // One byte short of the limit: a room of 16 bytes is kept in the cases below.
  const std::string short_room(15, 'r');
  // Likewise one byte short, as a key of 32 bytes is kept.
  const std::string short_key(31, 'k');
  const std::string undecodable_key(32, '*');
  // Room and key form a pair: if either is too short both are replaced, while the device hash
  // stays. Length is counted in bytes, so eight two-byte letters make 16 and pass. A retired host
  // is found anywhere in the URL, even in its path, but only in lower case.
  const RepairCase cases[] = {
      {"short room costs the key too", object(required_members(short_room)), true,
       [&](const AppConfig& c) {
         EXPECT_EQ(c.room_id.size(), 32u);
         EXPECT_NE(c.key_b64, kKey);
         EXPECT_EQ(c.key_b64.size(), 43u);
         EXPECT_EQ(c.device_hash, kDevice);
       }},
      {"short key costs the room too", object(required_members(kRoom, short_key)), true,
       [&](const AppConfig& c) {
         // The room was good in itself, but it goes with the key it was paired with.
         EXPECT_NE(c.room_id, kRoom);
         EXPECT_EQ(c.key_b64.size(), 43u);
         EXPECT_EQ(c.device_hash, kDevice);
       }},
      {"lengths are bytes, not characters", object(required_members("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9")), false,
       [&](const AppConfig& c) { EXPECT_EQ(c.room_id.size(), 16u); }},
      {"long enough but undecodable", object(required_members("room-of-16-bytes", undecodable_key)), false,
       [&](const AppConfig& c) {
         EXPECT_EQ(c.room_id, "room-of-16-bytes");
         // Loading judges the key by its length and not by decoding it, so this one stays.
         EXPECT_EQ(c.key_b64, undecodable_key);
         // The fingerprint of a key that cannot be decoded is this placeholder rather than an
         // error.
         EXPECT_EQ(compute_key_fingerprint(c.key_b64), "------");
       }},
      {"empty device hash", object(required_members(kRoom, kKey, "")), true,
       [&](const AppConfig& c) {
         EXPECT_EQ(c.room_id, kRoom);
         EXPECT_EQ(c.key_b64, kKey);
         EXPECT_EQ(c.device_hash.size(), 24u);
       }},
      {"retired mainland host", object(required_members() + ", \"cn_url\": \"https://edge.glintway-cn.net:9443\""), true,
       [&](const AppConfig& c) { EXPECT_EQ(c.cn_url, default_cn_url()); }},
      {"retired mainland suffix in a path",
       object(required_members() + ", \"cn_url\": \"https://relay.example/glintway-cn.net/\""), true,
       [&](const AppConfig& c) { EXPECT_EQ(c.cn_url, default_cn_url()); }},
      {"retired suffix in other letter case stays",
       object(required_members() + ", \"cn_url\": \"https://edge.GLINTWAY-CN.NET\", \"global_url\": \"https://Glintway.io\""),
       false,
       [&](const AppConfig& c) {
         // The search for retired hosts compares letter case, so these two do not match.
         EXPECT_EQ(c.cn_url, "https://edge.GLINTWAY-CN.NET");
         EXPECT_EQ(c.global_url, "https://Glintway.io");
       }},
      {"retired global host", object(required_members() + ", \"global_url\": \"https://eu.glintway.io\""), true,
       [&](const AppConfig& c) { EXPECT_EQ(c.global_url, default_global_url()); }},
      {"a URL that is not retired stays", object(required_members() + ", \"global_url\": \"http://127.0.0.1:8080/\""), false,
       [&](const AppConfig& c) { EXPECT_EQ(c.global_url, "http://127.0.0.1:8080/"); }},
      {"room and URL repairs together",
       object(required_members(short_room) + ", \"auto_paste\": false, \"global_url\": \"https://x.glintway.io\""), true,
       [&](const AppConfig& c) {
         EXPECT_EQ(c.room_id.size(), 32u);
         // Not the default, which is true: a repair must carry over the members that had no
         // defect.
         EXPECT_FALSE(c.auto_paste);
         EXPECT_EQ(c.global_url, default_global_url());
       }},
      {"unknown region mode stays", object(required_members() + ", \"region_mode\": \"moon\""), false,
       [&](const AppConfig& c) { EXPECT_EQ(c.region_mode, "moon"); }},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_config(c.text);
    // Has to follow the write, which sets a current time, and precede the load whose effect it
    // reveals.
    age(config_path());
    const AppConfig loaded = load_or_init_config();
    c.check(loaded);
    if (c.rewritten) {
      // The file equals the returned record, so several repairs in one load have all reached the
      // disk.
      EXPECT_EQ(config_text(), serialize_config_json(loaded));
      EXPECT_EQ(status_of(config_path()).st_mode & 07777, 0600u);
    } else {
      // The text is compared with the planted one and not with the serializer's form, which it
      // does not have.
      EXPECT_EQ(config_text(), c.text);
      EXPECT_EQ(status_of(config_path()).st_mtim.tv_sec, 978307200);
    }
  }
}

// Values that JSON's grammar allows but a JSON library refuses to build:
// under an unknown key they cost neither the pairing nor the relay URLs.
TEST_F(ConfigFileTest, AnUnknownMemberWhateverItHoldsKeepsTheRecord) {
  // Both differ from the defaults, so a load that fell back to a fresh record would show here as
  // well.
  const std::string urls = ", \"cn_url\": \"https://cn.example:9443\", \"global_url\": \"https://g.example\"";
  const std::string notes[] = {"1e400", std::string(400, '7'), "\"\\ud800\""};
  for (const std::string& note : notes) {
    // Keeps the failure message short for the note of 400 digits.
    SCOPED_TRACE(note.substr(0, 20));
    const std::string text = object(required_members() + urls + ", \"note\": " + note);
    write_config(text);
    age(config_path());
    const AppConfig config = load_or_init_config();
    EXPECT_EQ(config.room_id, kRoom);
    EXPECT_EQ(config.key_b64, kKey);
    EXPECT_EQ(config.device_hash, kDevice);
    EXPECT_EQ(config.cn_url, "https://cn.example:9443");
    EXPECT_EQ(config.global_url, "https://g.example");
    EXPECT_EQ(config_text(), text);
    EXPECT_EQ(status_of(config_path()).st_mtim.tv_sec, 978307200);

    // The record has no place for unknown members, so an explicit save writes the file without the
    // note.
    ASSERT_TRUE(save_config(config).ok());
    EXPECT_EQ(config_text(), serialize_config_json(config));
    EXPECT_EQ(config_text().find("note"), std::string::npos);
  }
}

TEST_F(ConfigFileTest, UnknownMemberStaysUntilTheNextSave) {
  // Nested and valid, so it must be skipped as a whole and not searched for known names.
  const std::string text = object(required_members() + ", \"later\": [{\"a\": [1, {\"b\": null}]}, {}]");
  write_config(text);
  const AppConfig config = load_or_init_config();
  EXPECT_EQ(config_text(), text);
  ASSERT_TRUE(save_config(config).ok());
  EXPECT_EQ(config_text(), serialize_config_json(config));
  EXPECT_EQ(config_text().find("later"), std::string::npos);
}

TEST_F(ConfigFileTest, SaveLeavesOwnerOnlyBitsOnAnExistingFile) {
  write_config("old");
  // Set with chmod because the mode given at creation would be cut by the process's mask.
  ASSERT_EQ(::chmod(config_path().c_str(), 0644), 0);
  const mode_t old_umask = ::umask(0);
  const AppConfig config{std::string(kRoom), std::string(kKey), std::string(kDevice), false, "cn", "c", "g"};
  // Kept and checked only after the mask is restored: a failing ASSERT leaves the test at once,
  // and the empty mask would then hold for later tests.
  const Result<void> saved = save_config(config);
  ::umask(old_umask);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(status_of(config_path()).st_mode & 07777, 0600u);
  EXPECT_EQ(config_text(), serialize_config_json(config));
  // One entry means that config.json stands alone and the save left no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(glintway_dir()), fs::directory_iterator()), 1);
}

TEST_F(ConfigFileTest, SaveCreatesMissingParents) {
  ::setenv("HOME", (home_ / "a" / "b").c_str(), 1);
  const AppConfig config{std::string(kRoom), std::string(kKey), std::string(kDevice), true, "auto", "c", "g"};
  // HOME now names two levels that do not exist, so the save has to create them as well as the
  // config directory.
  ASSERT_TRUE(save_config(config).ok());
  // The path is spelled out, which also shows that the save followed the HOME set during the test.
  EXPECT_EQ(read_whole_file(home_ / "a" / "b" / ".pixlatch" / "config.json").bytes, serialize_config_json(config));
}

TEST_F(ConfigFileTest, SaveReportsThePlatformsOwnText) {
  const AppConfig config{std::string(kRoom), std::string(kKey), std::string(kDevice), true, "auto", "c", "g"};
  fs::create_directories(config_path());  // a directory where the file belongs
  Result<void> saved = save_config(config);
  ASSERT_FALSE(saved.ok());
  // The system's message for the error stands by itself, with no path or prefix added.
  EXPECT_EQ(saved.error(), "Is a directory");

  fs::remove_all(glintway_dir());
  // Now the parent is the obstacle: a plain file has the directory's name, so nothing can be
  // created below it.
  ASSERT_TRUE(write_whole_file(glintway_dir(), "a file where the directory belongs").ok());
  saved = save_config(config);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Not a directory");
}

// What stands at config.json is never waited on, written through or replaced
// unless it is a regular file; start-up then runs with the record in memory.
TEST_F(ConfigFileTest, FifoDeviceOrOversizedFileIsLeftAloneAndTheRecordLivesInMemory) {
  // Something to put in the place of config.json, and how a save then ends.
  struct Hostile {
    const char* what;
    // A plain function pointer suffices as the lambdas capture nothing. An ASSERT inside one
    // leaves that lambda, not the test.
    void (*place)(const fs::path& at);
    std::string save_error;  // what a command's save then reports; empty: the save succeeds
  };
  // Opening a FIFO for reading can wait for a writer without end, and /dev/zero never reaches an
  // end of file. The link is judged by its target, hence "character device". The oversized file is
  // still a regular one, so a save may replace it.
  const Hostile kHostile[] = {
      {"FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "Not a regular file (FIFO)"},
      {"link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
       "Not a regular file (character device)"},
      {"file over the parsing bound", [](const fs::path& at) {
         // The file begins with a valid record, so it is the size that makes the load pass it
         // over.
         ASSERT_TRUE(write_whole_file(at, object(required_members())).ok());
         ASSERT_EQ(::truncate(at.c_str(), static_cast<off_t>(kMaxParsedFileBytes) + 1), 0);  // sparse
       },
       ""},
  };
  for (const Hostile& hostile : kHostile) {
    SCOPED_TRACE(hostile.what);
    // Clears what the round before left at the same path.
    fs::remove_all(glintway_dir());
    fs::create_directories(glintway_dir());
    hostile.place(config_path());
    // Does not follow a link, so a link replaced by a regular file would show as a changed type.
    const fs::file_status before = fs::symlink_status(config_path());
    // A size is taken for a regular file only, since file_size fails on a FIFO or a device.
    const std::uintmax_t size_before = fs::is_regular_file(before) ? fs::file_size(config_path()) : 0;

    // The lambda holds a share of the record, so a load that overruns the deadline still writes to
    // living memory after the test has returned.
    auto config = std::make_shared<AppConfig>();
    ASSERT_TRUE(testing::finishes_within(testing::kHangDeadline, [config] { *config = load_or_init_config(); }));
    // Holds for the oversized file too, although it starts with kRoom and kDevice.
    expect_fresh_identity(*config);
    EXPECT_EQ(fs::symlink_status(config_path()).type(), before.type());
    if (fs::is_regular_file(before)) {
      // Start-up did not save its fresh record over the file; a rewrite would have shrunk it.
      EXPECT_EQ(fs::file_size(config_path()), size_before);
    }

    auto saved = std::make_shared<Result<void>>(success());
    // Saving has a deadline as well, because opening a FIFO for writing can wait for a reader just
    // as long.
    ASSERT_TRUE(testing::finishes_within(testing::kHangDeadline, [config, saved] { *saved = save_config(*config); }));
    // Success is mapped to the empty text, so one comparison covers both outcomes.
    EXPECT_EQ(saved->ok() ? "" : saved->error(), hostile.save_error);
  }
}

TEST_F(ConfigFileTest, UnwritableHomeStillGivesAFreshIdentityEachStart) {
  // HOME will name a regular file, so the config directory cannot be created below it.
  const fs::path file_home = home_ / "plain-file";
  ASSERT_TRUE(write_whole_file(file_home, "").ok());
  ::setenv("HOME", file_home.c_str(), 1);
  const AppConfig first = load_or_init_config();
  // With a working home this load would read back the first record; here nothing was stored, so it
  // makes another.
  const AppConfig second = load_or_init_config();
  EXPECT_EQ(first.room_id.size(), 32u);
  // Compared with each other, since a fixed identity used as a fallback would have the right
  // lengths too.
  EXPECT_NE(first.room_id, second.room_id);
  EXPECT_NE(first.key_b64, second.key_b64);
}

}  // namespace
}  // namespace pixlatch::config
