#pragma once

// A reader of JSON text (RFC 8259) that works from the front of the text, one
// token or value at a time, for readers that give the text's layout a meaning
// of their own (config.json).
//
// It takes what the grammar allows, whatever a JSON library would make of it:
// numbers of any length and exponent, any escape in a string, a lone
// surrogate escape ("\ud800") included, and containers nested to any depth.
// Skipping a value never recurses: the open containers are kept on the heap,
// one byte each, so the depth is bounded by the text's length only.
//
// The text must already be valid UTF-8: bytes from 0x80 up pass through
// strings unchecked. Error texts name the byte offset and are for tests and
// diagnostics only. Cheap to make; no allocation but for decoded strings and
// the stack of a skipped value. The scanner refers to the text, which must
// outlive it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pixlatch::config {

struct JsonString {
  std::string text;  // decoded to UTF-8; each lone surrogate as U+FFFD
  bool lone_surrogate = false;  // an escape named half of a surrogate pair only
};

class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : text_(text) {}

  // Skips JSON white space: space, tab, line feed, carriage return only.
  void skip_whitespace();
  // Consumes `c` when the text goes on with it.
  bool consume(char c);
  // The next byte; '\0' at the end of the text.
  char peek() const { return at_end() ? '\0' : text_[position_]; }
  bool at_end() const { return position_ >= text_.size(); }
  std::size_t position() const { return position_; }

  // A string at the front, decoded.
  Result<JsonString> read_string();
  // `true` or `false` at the front; nothing (and nothing consumed) otherwise.
  std::optional<bool> read_boolean();
  // Any one value at the front, checked against the grammar and dropped.
  Result<void> skip_value();

  // A failure at the current position, worded like the scanner's own.
  Error error(std::string_view what) const;

 private:
  // Decodes into `out` when it is given, else only checks.
  Result<void> scan_string(JsonString* out);
  Result<void> scan_escape(JsonString* out);
  Result<void> scan_number();
  Result<void> scan_scalar();
  // A member name and its colon, inside a skipped object.
  Result<void> skip_member_name();
  bool consume_literal(std::string_view literal);
  std::optional<unsigned> read_hex_code_unit();

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace pixlatch::config
