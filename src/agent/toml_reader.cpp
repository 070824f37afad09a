#include "agent/toml_reader.hpp"

#include "common/text.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace pixlatch::agent {
namespace {

// A block of code points that toml++ 3.3.0 cannot classify, with where its
// stand-ins begin in the private use area (U+E000 up, one after the other).
struct FaultyBlock {
  char32_t first;
  char32_t last;
  char32_t stand_in_first;
};
constexpr FaultyBlock kFaultyBlocks[] = {
    {0x00A1, 0x0499, 0xE000},
    {0x2C5E, 0x3057, 0xE000 + (0x0499 - 0x00A1 + 1)},
    {0xFB26, 0xFEFE, 0xE000 + (0x0499 - 0x00A1 + 1) + (0x3057 - 0x2C5E + 1)},
};
// Inside the blocks, but tested before the faulty switch: they stay.
constexpr char32_t kKnownSpaces[] = {0x3000, 0xFEFF};

// The stand-in for `code_point`, or nothing when it needs none.
std::optional<char32_t> stand_in(char32_t code_point) {
  for (const char32_t space : kKnownSpaces) {
    if (code_point == space) return std::nullopt;
  }
  for (const FaultyBlock& block : kFaultyBlocks) {
    if (code_point >= block.first && code_point <= block.last) return block.stand_in_first + (code_point - block.first);
  }
  return std::nullopt;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point of the two- or three-byte sequence at `text[at]` and its
// length; nothing for anything else (ASCII, four bytes, ill-formed), which
// the copy keeps as it is.
std::optional<std::pair<char32_t, std::size_t>> decode_short_sequence(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead >= 0xC2 && lead <= 0xDF && at + 1 < text.size() && is_continuation(text[at + 1])) {
    return std::pair{static_cast<char32_t>(((lead & 0x1F) << 6) | (text[at + 1] & 0x3F)), std::size_t{2}};
  }
  if (lead >= 0xE0 && lead <= 0xEF && at + 2 < text.size() && is_continuation(text[at + 1]) &&
      is_continuation(text[at + 2])) {
    return std::pair{
        static_cast<char32_t>(((lead & 0x0F) << 12) | ((text[at + 1] & 0x3F) << 6) | (text[at + 2] & 0x3F)),
        std::size_t{3}};
  }
  return std::nullopt;
}

// `text` with every code point of a faulty block replaced by its stand-in;
// nothing when there is none to replace.
std::optional<std::string> with_stand_ins(std::string_view text) {
  std::optional<std::string> copy;
  std::size_t copied_to = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto sequence = decode_short_sequence(text, at);
    if (!sequence) {
      ++at;
      continue;
    }
    const auto [code_point, length] = *sequence;
    if (const std::optional<char32_t> replacement = stand_in(code_point)) {
      if (!copy) copy.emplace().reserve(text.size() + text.size() / 2);
      copy->append(text, copied_to, at - copied_to);
      append_utf8(*copy, *replacement);
      copied_to = at + length;
    }
    at += length;
  }
  if (copy) copy->append(text, copied_to, text.size() - copied_to);
  return copy;
}

}  // namespace

toml::parse_result read_toml(std::string_view text) {
  if (const std::optional<std::string> safe = with_stand_ins(text)) return toml::parse(*safe);
  return toml::parse(text);
}

}  // namespace pixlatch::agent
