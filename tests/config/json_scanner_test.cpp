/*
 * Checks what a JSON scanner accepts, refuses and decodes, by giving each table entry to a scanner
 * of its own. Strings are decoded and compared byte for byte, while whole values are only skipped,
 * so those tests look at success and at the place where the scanner stops. Failure messages carry
 * the text itself, cut to 80 characters where values can be huge.
 */
#include "config/json_scanner.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pixlatch::config {
namespace {

struct StringCase {
  std::string json;
  std::string decoded;
  bool lone_surrogate;
};

TEST(JsonScanner, ReadsStringsWithEveryEscape) {
  // The explicit length 7 keeps the leading NUL, which would otherwise end the string at once.
  // Expected literals are split before b and A because a hex escape takes in every hex digit that
  // follows it.
  const StringCase cases[] = {
      {R"("plain é")", "plain \xC3\xA9", false},
      {R"("\" \\ \/ \b \f \n \r \t")", "\" \\ / \b \f \n \r \t", false},
      {R"("\u0000\u001F\u00e9\u4E2D")", std::string("\0\x1F\xC3\xA9\xE4\xB8\xAD", 7), false},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80", false},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF", false},
      // Half a pair, wherever it stands, is U+FFFD and marks the string.
      {R"("\ud800")", "\xEF\xBF\xBD", true},
      {R"("a\udc00b")", "a\xEF\xBF\xBD" "b", true},
      {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80", true},
      // A high surrogate followed by another escape: that escape is read on its own.
      {R"("\ud800\u0041\n")", "\xEF\xBF\xBD" "A\n", true},
      {R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD", true},
  };
  for (const StringCase& c : cases) {
    JsonScanner json(c.json);
    const Result<JsonString> read = json.read_string();
    ASSERT_TRUE(read.ok()) << c.json << ": " << read.error();
    EXPECT_EQ(read->text, c.decoded) << c.json;
    EXPECT_EQ(read->lone_surrogate, c.lone_surrogate) << c.json;
    EXPECT_TRUE(json.at_end()) << c.json;
  }
}

TEST(JsonScanner, SkipsAnyValueTheGrammarAllows) {
  // The 100,000 nested arrays have to be skipped with success, so a lower depth limit or a
  // recursion that exhausts the stack would fail here.
  const std::string values[] = {
      "0", "-0", "1e400", "-1E-400", "1.5e+3", std::string(400, '9'), "-" + std::string(400, '1') + ".5",
      "0.000000000000000000000000000001", "true", "false", "null", R"("\ud800")", R"("\udfff\ud800")",
      R"("\u0000")", "\"\xF0\x9F\x98\x80\"", "[]", "{}", "[ ]", "{ }", " \t\r\n[1 , \"a\" , [ { } ] ]",
      R"({"a": {"b": [1, 2, {"c": null}]}, "a": 2, "": [], "\ud800": 1})",
      std::string(100000, '[') + std::string(100000, ']'),
      std::string(50000, '[') + "{\"k\":" + std::string(50000, '[') + std::string(50000, ']') + "}" +
          std::string(50000, ']'),
  };
  for (const std::string& value : values) {
    // The added blank and comma show where skipping ended: "0" becomes "0 ,", and the comma must
    // be the next thing after white space.
    const std::string text = value + " ,";
    JsonScanner json(text);
    const Result<void> skipped = json.skip_value();
    ASSERT_TRUE(skipped.ok()) << value.substr(0, 80) << ": " << skipped.error();
    // It stops right after the value.
    json.skip_whitespace();
    EXPECT_EQ(json.peek(), ',') << value.substr(0, 80);
  }
}

TEST(JsonScanner, RefusesWhatTheGrammarDoesNot) {
  const std::string values[] = {
      "01", "-", "+1", ".5", "1.", "1.e3", "1e", "1e+", "0x10", "NaN", "Infinity", "-Infinity", "tru", "nul",
      "True", "'a'", "\"a", "\"\\x\"", "\"\\u12\"", "\"\\u12g4\"", "\"\\U0041\"", std::string("\"a\tb\""),
      std::string("\"a\nb\""), std::string("\"\0\"", 3), "[1,]", "[,1]", "[1 2]", "{\"a\" 1}", "{\"a\":}", "{\"a\":1,}",
      "{a:1}", "{1:1}", "[}", "{]", "[1}", "[[]", std::string(100000, '['), std::string(100000, '[') + "}",
      "\xEF\xBB\xBF" "1",
  };
  for (const std::string& value : values) {
    // Embedded in an array, so that a value that ends too early leaves
    // something the array cannot take either.
    const std::string text = "[" + value + "]";
    // The entry "01" is scanned as "[01]": a scanner that took 0 for the whole number would then
    // meet 1 where a comma or bracket belongs.
    JsonScanner json(text);
    EXPECT_FALSE(json.skip_value().ok()) << value.substr(0, 80);
  }
}

}  // namespace
}  // namespace pixlatch::config
