#pragma once

// Small text helpers shared by every subsystem. All texts are UTF-8 in
// std::string; "bytes" means the text may not be valid UTF-8.

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/bytes.hpp"

namespace pixlatch {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text, each maximal ill-formed subsequence replaced by one
// U+FFFD REPLACEMENT CHARACTER (the "lossy" conversion of the Unicode standard).
std::string to_utf8_lossy(std::string_view bytes);

// `text` without the characters of the Unicode White_Space property at both
// ends: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000. White space inside stays.
std::string_view trim_unicode_whitespace(std::string_view text);

// `text` with ASCII capitals turned into small letters; other bytes unchanged.
std::string ascii_lowercase(std::string_view text);

// Equal as whole texts, ASCII letters compared without regard to case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// `url` without every trailing '/' (none, one or several).
std::string_view trim_trailing_slashes(std::string_view url);

// Appends the UTF-8 encoding of `code_point` (at most U+10FFFF, not a
// surrogate) to `out`.
void append_utf8(std::string& out, char32_t code_point);

inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

// `bytes` as two hexadecimal digits each, taken from `digits`, high half first.
std::string hex_text(ByteView bytes, std::string_view digits = kLowerHexDigits);

// `pattern` with each "{}" replaced by the next of `values`, in order.
// Surplus placeholders stay as written; surplus values are dropped.
std::string fill_placeholders(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace pixlatch
