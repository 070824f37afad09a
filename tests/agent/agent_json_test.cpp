/*
 * Feeds JSON texts to parse_agent_json and checks either the refusal or the exact bytes that
 * write_agent_json makes of the result. The tests of numbers, strings, layout and keys go through
 * rewrite, which joins the two calls; those of refusals and nesting call the parser directly.
 * Nesting inputs are built from kMaxAgentJsonDepth, so they follow the limit when it changes. No
 * state passes from one test to another.
 */
#include "agent/agent_json.hpp"

#include <string>

#include <gtest/gtest.h>

namespace pixlatch::agent {
namespace {

using namespace std::string_literals;

// The text written for a document read from `text`, or the parse error.
std::string rewrite(std::string_view text) {
  Result<nlohmann::json> parsed = parse_agent_json(text);
  // A refusal becomes text too, so a comparison with expected JSON fails and shows the parser's
  // message.
  if (!parsed) return "error: " + parsed.error();
  return write_agent_json(*parsed);
}

TEST(AgentJsonNumbers, IntegersKeepTheirDigitsOtherNumbersAreShortestDoubles) {
  struct Case {
    const char* input;
    const char* written;
  };
  // 12345678901234567 lies above 2^53, so a detour through a double would turn it into
  // 12345678901234568. Doubles keep a ".0" when they are whole, so that 1e2 reads back as a double
  // and not as the integer 100. The rows also fix where exponents begin: 0.00001 and 1e15 are
  // written out, 0.000009999 and 1e16 are not.
  const Case cases[] = {
      {"0", "0"},
      {"42", "42"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775807", "9223372036854775807"},
      {"18446744073709551615", "18446744073709551615"},
      {"12345678901234567", "12345678901234567"},
      // Beyond 64 bits: a double.
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"1.50", "1.5"},
      {"1e2", "100.0"},
      {"1E+2", "100.0"},
      {"1.0", "1.0"},
      {"-3.0", "-3.0"},
      {"0.1", "0.1"},
      {"123.456e1", "1234.56"},
      {"0.00001", "0.00001"},
      {"0.00001234", "0.00001234"},
      {"0.000009999", "9.999e-6"},
      {"0.000001", "1e-6"},
      {"1e-7", "1e-7"},
      {"-2.5e-10", "-2.5e-10"},
      {"1e15", "1000000000000000.0"},
      {"9999999999999998.0", "9999999999999998.0"},
      {"1e16", "1e16"},
      {"1.2345678901234567e16", "1.2345678901234568e16"},
      {"1.5e300", "1.5e300"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
      {"5e-324", "5e-324"},
      {"0.0", "0.0"},
      {"-0.0", "-0.0"},
      {"0e10", "0.0"},
      {"-0e-3", "-0.0"},
      // Too small for a double: rounds to zero rather than being refused.
      {"1e-400", "0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The table leaves out the line feed that ends a written document.
    EXPECT_EQ(rewrite(c.input), std::string(c.written) + "\n");
    // What was written reads back to the same text.
    EXPECT_EQ(rewrite(rewrite(c.input)), rewrite(c.input));
  }
}

TEST(AgentJsonStrings, EscapeOnlyQuoteBackslashAndControls) {
  EXPECT_EQ(rewrite(R"("\u0000\u0001\b\t\n\u000b\f\r\u001f\u0020\"\\\/\u00e9\u007f\ud83d\udcf7 é")"),
            "\"\\u0000\\u0001\\b\\t\\n\\u000b\\f\\r\\u001f \\\"\\\\/é\x7f\U0001F4F7 é\"\n");
  // Keys are escaped by the same rule as values.
  EXPECT_EQ(rewrite(R"({"k\ney": "v"})"), "{\n  \"k\\ney\": \"v\"\n}\n");
}

TEST(AgentJsonLayout, PrettyPrintsWithSortedKeysAtEveryLevel) {
  // Byte order puts the empty key first, "B" before "a", and "a b" before "ab" because a space is
  // less than "b". Array elements keep their order, and empty containers stay on one line.
  const std::string input =
      R"({"z":[1,{"b":true,"a":null},[],{}],"é":"x","a b":1,"ab":2,"a":{"Y":false,"y":[[]]},"B":{},"":"empty key"})";
  EXPECT_EQ(rewrite(input),
            "{\n"
            "  \"\": \"empty key\",\n"
            "  \"B\": {},\n"
            "  \"a\": {\n"
            "    \"Y\": false,\n"
            "    \"y\": [\n"
            "      []\n"
            "    ]\n"
            "  },\n"
            "  \"a b\": 1,\n"
            "  \"ab\": 2,\n"
            "  \"z\": [\n"
            "    1,\n"
            "    {\n"
            "      \"a\": null,\n"
            "      \"b\": true\n"
            "    },\n"
            "    [],\n"
            "    {}\n"
            "  ],\n"
            "  \"é\": \"x\"\n"
            "}\n");
  EXPECT_EQ(rewrite("{}"), "{}\n");
  EXPECT_EQ(rewrite(" [ ] \r\n"), "[]\n");
  // A document need not be an object or array; a bare string is enough.
  EXPECT_EQ(rewrite("\"top\""), "\"top\"\n");
}

// Compared as signed chars, lead bytes such as C2 or F0 would be negative and sort before "~"
// (7E).
TEST(AgentJsonKeys, SortByUnsignedBytesSoNonAsciiComesAfterAscii) {
  // U+007F, U+0080 (C2 80), U+00FF (C3 BF), U+4E00 (E4 B8 80), U+1F4F7 (F0 ...).
  EXPECT_EQ(rewrite(R"({"📷":1,"一":2,"ÿ":3,"\u0080":4,"\u007f":5,"~":6})"),
            "{\n"
            "  \"~\": 6,\n"
            "  \"\x7f\": 5,\n"
            "  \"\u0080\": 4,\n"
            "  \"ÿ\": 3,\n"
            "  \"一\": 2,\n"
            "  \"📷\": 1\n"
            "}\n");
}

TEST(AgentJsonKeys, LastOfARepeatedKeyStands) {
  // The later value replaces the earlier one whole, even when its type differs: "a" goes from 1 to
  // an object.
  EXPECT_EQ(rewrite(R"({"a":1,"b":2,"a":{"x":[3]},"b":"last"})"),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": [\n"
            "      3\n"
            "    ]\n"
            "  },\n"
            "  \"b\": \"last\"\n"
            "}\n");
}

TEST(AgentJsonParse, RefusesWhatIsNotOneJsonDocument) {
  // The s suffix keeps the bytes after an embedded NUL. Without it the last text would be cut to
  // {"a": 1}, which is valid.
  const std::string cases[] = {
      "",
      " \n\t",
      "{\"a\": 1,}",
      "[1, 2,]",
      "// comment\n{}",
      "{} /* after */",
      "{}{}",
      "{\"a\": 1} x",
      "\xEF\xBB\xBF{}",
      "{'a': 1}",
      "{a: 1}",
      "01",
      "+1",
      ".5",
      "1.",
      "NaN",
      "Infinity",
      "1e400",
      "-1e400",
      "\"\\ud800\"",
      "\"\\udc00x\"",
      "\"tab\tinside\"",
      "\"\\x41\"",
      "\"bad \xff byte\"",
      "{\"a\" 1}",
      "[",
      "\"unterminated",
      "nul\0l"s,
      // The library's reader would stop at the NUL, and writing the document
      // back would drop what follows it.
      "{\"a\": 1}\0{\"kept\": true}"s,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    Result<nlohmann::json> parsed = parse_agent_json(text);
    ASSERT_FALSE(parsed.ok());
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(parsed.error().rfind("Invalid JSON: ", 0), 0u) << parsed.error();
  }
}

TEST(AgentJsonParse, RefusesNestingBeyondTheLimit) {
  // nested(2) gives "[[]]", which is two levels.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string too_deep = "Invalid JSON: nested deeper than " + std::to_string(kMaxAgentJsonDepth) + " levels";
  EXPECT_TRUE(parse_agent_json(nested(kMaxAgentJsonDepth)).ok());
  // A scalar inside the innermost array adds no level.
  EXPECT_TRUE(parse_agent_json(std::string(kMaxAgentJsonDepth, '[') + "1" + std::string(kMaxAgentJsonDepth, ']')).ok());
  EXPECT_EQ(parse_agent_json(nested(kMaxAgentJsonDepth + 1)).error(), too_deep);
  // Text this deep must still come back as an ordinary error, not exhaust the stack.
  EXPECT_EQ(parse_agent_json(nested(100000)).error(), too_deep);
  std::string objects;
  // The bound is inclusive, so this opens kMaxAgentJsonDepth + 1 objects, one more than allowed.
  for (int i = 0; i <= kMaxAgentJsonDepth; ++i) objects += "{\"k\":";
  objects += "0" + std::string(kMaxAgentJsonDepth + 1, '}');
  EXPECT_EQ(parse_agent_json(objects).error(), too_deep);
  // Depth is counted anew inside each sibling, not summed over them.
  EXPECT_TRUE(parse_agent_json("[" + nested(kMaxAgentJsonDepth - 1) + "," + nested(kMaxAgentJsonDepth - 1) + "]").ok());
}

TEST(AgentJsonParse, BracketsInsideStringsAreNotNesting) {
  // One more than the limit, so counting these as nesting would get the text refused.
  const std::string brackets(kMaxAgentJsonDepth + 1, '[');
  const std::string cases[] = {
      "[\"" + brackets + "\"]",
      "{\"" + brackets + "\": \"" + std::string(kMaxAgentJsonDepth + 1, '{') + "\"}",
      // An escaped quote does not end the string around the brackets.
      "[\"\\\"" + brackets + "\"]",
      // An escaped backslash does: the brackets after it stand outside.
      "[\"\\\\\", " + std::string(kMaxAgentJsonDepth - 1, '[') + std::string(kMaxAgentJsonDepth - 1, ']') + "]",
  };
  for (const std::string& text : cases) {
    // The start is enough to tell the cases apart; the rest is mostly brackets.
    SCOPED_TRACE(text.substr(0, 12));
    EXPECT_TRUE(parse_agent_json(text).ok());
  }
  // One more level after the escaped backslash is one too many.
  EXPECT_FALSE(parse_agent_json("[\"\\\\\", " + std::string(kMaxAgentJsonDepth, '[') +
                                std::string(kMaxAgentJsonDepth, ']') + "]")
                   .ok());
}

TEST(AgentJsonParse, ASyntaxErrorIsReportedBeforeTheDepth) {
  const std::string deep_open(kMaxAgentJsonDepth + 1, '[');
  const std::string deep_close(kMaxAgentJsonDepth + 1, ']');
  // The same texts the parser gives for the error alone, at a depth it accepts.
  const struct {
    // One level too deep and also wrong in another way, so two errors compete.
    std::string deep;
    std::string shallow;
  } cases[] = {
      {deep_open + deep_close + " x", "[] x"},
      {deep_open + "1e400" + deep_close, "[1e400]"},
      {deep_open + "\"\\ud800\"" + deep_close, "[\"\\ud800\"]"},
      {deep_open, "["},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shallow);
    const Result<nlohmann::json> deep = parse_agent_json(c.deep);
    const Result<nlohmann::json> shallow = parse_agent_json(c.shallow);
    ASSERT_FALSE(deep.ok());
    ASSERT_FALSE(shallow.ok());
    // Positions differ between the two texts, so the comparison stops before them. A message
    // without a position is compared whole, because find then returns npos.
    EXPECT_EQ(deep.error().substr(0, deep.error().find(" at line")),
              shallow.error().substr(0, shallow.error().find(" at line")));
    // The library's own tag shows that the message is not the one about depth.
    EXPECT_NE(deep.error().find("[json.exception."), std::string::npos) << deep.error();
  }
}

}  // namespace
}  // namespace pixlatch::agent
