/*
 * Pins down the text helpers byte for byte, from UTF-8 repair and white space trimming to case
 * folding and placeholder filling. Each repair case is also given to the validator, which must
 * accept exactly those inputs that repair returns unchanged. Expected values are literals, so a
 * change in any edge case shows here.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

namespace pixlatch {
namespace {

struct LossyCase {
  std::string input;
  std::string expected;
};

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubsequenceOnce) {
  // U+FFFD in UTF-8. One mark stands for the longest prefix that could still have become a
  // character: E4 B8 gives one mark, while C0 can never start a sequence and AF is then a stray,
  // giving two. After ED only 80 to 9F may follow, so ED A0 80 gives three.
  const std::string fffd = "\xEF\xBF\xBD";
  const LossyCase cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},  // 中文
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xC0\xAF", fffd + fffd},                  // overlong form of '/'
      {"\xE4\xB8", fffd},                          // truncated three-byte sequence
      {"\xE4\xB8" "x", fffd + "x"},                // truncated, then ASCII
      {"\xED\xA0\x80", fffd + fffd + fffd},        // UTF-16 surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF0\x9F\x8C\x8D", "\xF0\x9F\x8C\x8D"},   // U+1F30D
      {"\x80", fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_utf8_lossy(c.input), c.expected) << c.input;
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.input;
  }
}

TEST(TrimUnicodeWhitespace, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  const std::string all_white_space =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
      "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  EXPECT_EQ(trim_unicode_whitespace(all_white_space + "a b" + all_white_space), "a b");
  EXPECT_EQ(trim_unicode_whitespace(all_white_space), "");
  EXPECT_EQ(trim_unicode_whitespace(""), "");
  // U+200B ZERO WIDTH SPACE is not White_Space; invalid bytes stop the trim.
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x8Bx\xE2\x80\x8B"), "\xE2\x80\x8Bx\xE2\x80\x8B");
  EXPECT_EQ(trim_unicode_whitespace(" \xFF "), "\xFF");
  // E3 80 is only the start of U+3000, so it is no white space character and stays, while the
  // space after it goes.
  EXPECT_EQ(trim_unicode_whitespace("\xE3\x80 "), "\xE3\x80");
}

TEST(TextHelpers, CaseSlashesAndPlaceholders) {
  // C3 84 is a capital letter outside ASCII, and its bytes must pass through unchanged.
  EXPECT_EQ(ascii_lowercase("Asia/SHANGHAI \xC3\x84"), "asia/shanghai \xC3\x84");
  EXPECT_TRUE(equals_ignoring_ascii_case("COM.apple.Finder", "com.apple.finder"));
  EXPECT_FALSE(equals_ignoring_ascii_case("com.apple.finder2", "com.apple.finder"));
  EXPECT_EQ(trim_trailing_slashes("https://a.example//"), "https://a.example");
  EXPECT_EQ(trim_trailing_slashes("https://a.example"), "https://a.example");
  EXPECT_EQ(trim_trailing_slashes("///"), "");
  EXPECT_EQ(fill_placeholders("{} · {}×{} ({} KB)", {"ok", "3024", "4032", "2"}), "ok · 3024×4032 (2 KB)");
  // Values are used up from left to right; a placeholder with no value left stays in the text as
  // it is.
  EXPECT_EQ(fill_placeholders("{}/api/{}", {"x"}), "x/api/{}");
  EXPECT_EQ(fill_placeholders("none", {"x"}), "none");
}

}  // namespace
}  // namespace pixlatch
