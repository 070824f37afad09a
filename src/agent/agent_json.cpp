#include "agent/agent_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pixlatch::agent {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

using Member = std::pair<const std::string*, const Json*>;

// Keys in the order of their UTF-8 bytes taken as unsigned, which is also the
// order of their code points. std::string's own comparison is exactly that
// (char_traits<char> compares as unsigned char, through memcmp), even though
// plain `char` is signed here.
bool key_less(const Member& a, const Member& b) { return *a.first < *b.first; }

// Whether a byte of a string needs an escape: the quote, the backslash and
// the controls below U+0020.
bool needs_escape(unsigned char byte) { return byte == '"' || byte == '\\' || byte < 0x20; }

void write_string(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!needs_escape(byte)) continue;
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
  }
  out.append(text, plain_from, text.size() - plain_from);
  out += '"';
}

template <class Integer>
void write_integer(std::string& out, Integer value) {
  // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run out
  // of room and `ec` needs no check.
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// The shortest digits that read back to `value`, in plain notation for
// exponents -5 to 15 of the first digit and in exponent notation otherwise.
void write_double(std::string& out, double value) {
  // The sign bit is tested instead of `value < 0` because negative zero is not below zero; it is
  // written as "-0.0".
  if (std::signbit(value)) out += '-';
  value = std::fabs(value);
  if (value == 0.0) {
    out += "0.0";
    return;
  }

  // Scientific shortest form: "d[.ddd]e[+-]xx".
  char buffer[40];
  // Without a precision argument, to_chars gives the fewest digits that read back exactly. That is
  // at most 17 digits plus point and exponent, which fits the buffer.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e_pos = scientific.find('e');
  // The digits without their point: "1.5e+300" leaves "15" here and 300 in `exponent`.
  std::string digits;
  for (const char c : scientific.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view exponent_text = scientific.substr(e_pos + 1);
  // from_chars accepts a minus sign but no plus sign, so a plus is stepped over.
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);

  const auto count = static_cast<int>(digits.size());
  if (exponent >= 0 && exponent <= 15) {
    // All digits lie before the point: 100 has the digits "1" and exponent 2, gets two zeros and
    // ends as "100.0". The ".0" makes the number read back as a double, not an integer.
    if (count <= exponent + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
      out += ".0";
    } else {
      // The point falls inside the digits: 123.45 has "12345" and exponent 2, so three digits go
      // before it.
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
  } else if (exponent < 0 && exponent >= -5) {
    out += "0.";
    // For 0.00001 the exponent is -5, which puts four zeros between the point and the digit 1.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    // Written as a plain integer, without plus sign or padding: "1e-6", where to_chars gave
    // "1e-06".
    write_integer(out, exponent);
  }
}

void indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

void write_value(std::string& out, const Json& value, int depth) {
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      // Pointers into `value`, so that sorting moves neither keys nor subtrees; they hold because
      // the tree is not changed during the walk.
      std::vector<Member> members;
      members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
      std::sort(members.begin(), members.end(), key_less);
      out += "{\n";
      for (std::size_t i = 0; i < members.size(); ++i) {
        indent(out, depth + 1);
        write_string(out, *members[i].first);
        out += ": ";
        write_value(out, *members[i].second, depth + 1);
        out += i + 1 < members.size() ? ",\n" : "\n";
      }
      indent(out, depth);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < value.size(); ++i) {
        indent(out, depth + 1);
        write_value(out, value[i], depth + 1);
        out += i + 1 < value.size() ? ",\n" : "\n";
      }
      indent(out, depth);
      out += ']';
      return;
    }
    case Json::value_t::string: write_string(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: write_integer(out, value.get<std::int64_t>()); return;
    // Kept apart from the signed case, since values above the signed 64-bit maximum would not
    // survive a conversion to int64_t.
    case Json::value_t::number_unsigned: write_integer(out, value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: write_double(out, value.get<double>()); return;
    case Json::value_t::null:
    case Json::value_t::binary:
    case Json::value_t::discarded: out += "null"; return;
  }
}

// Whether some bracket or brace outside a string opens more than `limit`
// containers deep. For a valid document that is exactly its nesting depth;
// for any other text the parser's own error is what counts, so the answer
// only has to be right for valid ones. One pass, no allocation. (A parser
// callback sees the same depths, but the library then looks at the parent
// container again each time a nested value ends: 40,000 entries under one
// key took seconds.)
bool opens_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// Listens to a parse without building anything and keeps the error text.
struct SyntaxErrorListener {
  std::optional<std::string> error;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(Json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
    error = e.what();
    return false;
  }
};

// The text that parsing `text` would fail with, or nothing when it is one
// valid document. Keeps no tree, so a deep document costs no stack or heap
// beyond the parser's own bit per open container.
std::optional<std::string> syntax_error(std::string_view text) {
  SyntaxErrorListener listener;
  Json::sax_parse(text.begin(), text.end(), &listener, Json::input_format_t::json, /*strict=*/true,
                  /*ignore_comments=*/false);
  return listener.error;
}

}  // namespace

Result<Json> parse_agent_json(std::string_view text) {
  // The library skips a leading byte order mark; a JSON document has none.
  if (text.starts_with(kByteOrderMark)) return fail("Invalid JSON: byte order mark before the document");
  // The library's reader stops at a NUL byte as if the text ended there, so
  // whatever follows it would be lost when the document is written back.
  if (text.find('\0') != std::string_view::npos) return fail("Invalid JSON: NUL byte in the text");
  if (opens_deeper_than(text, kMaxAgentJsonDepth)) {
    // A syntax error is reported before the depth, wherever it stands.
    if (std::optional<std::string> error = syntax_error(text)) return fail("Invalid JSON: " + *error);
    return fail("Invalid JSON: nested deeper than " + std::to_string(kMaxAgentJsonDepth) + " levels");
  }
  try {
    return Json::parse(text.begin(), text.end(), /*cb=*/nullptr, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return fail(std::string("Invalid JSON: ") + e.what());
  }
}

std::string write_agent_json(const Json& value) {
  std::string out;
  write_value(out, value, 0);
  out += '\n';
  return out;
}

}  // namespace pixlatch::agent
