#include "config/json_scanner.hpp"

#include "common/text.hpp"

namespace pixlatch::config {
namespace {

constexpr unsigned kHighSurrogateFirst = 0xD800;
constexpr unsigned kLowSurrogateFirst = 0xDC00;
constexpr unsigned kLowSurrogateLast = 0xDFFF;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void JsonScanner::skip_whitespace() {
  while (!at_end()) {
    const char c = text_[position_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++position_;
  }
}

bool JsonScanner::consume(char c) {
  if (at_end() || text_[position_] != c) return false;
  ++position_;
  return true;
}

Error JsonScanner::error(std::string_view what) const {
  return fail("at byte " + std::to_string(position_) + ": " + std::string(what));
}

Result<JsonString> JsonScanner::read_string() {
  JsonString string;
  if (Result<void> scanned = scan_string(&string); !scanned) return Error{scanned.error()};
  return string;
}

std::optional<bool> JsonScanner::read_boolean() {
  if (consume_literal("true")) return true;
  if (consume_literal("false")) return false;
  return std::nullopt;
}

Result<void> JsonScanner::skip_value() {
  // The closing bracket of every container still open, innermost last.
  std::string open;
  for (;;) {
    // A value starts here.
    skip_whitespace();
    const char first = peek();
    if (first == '{' || first == '[') {
      ++position_;
      const char closer = first == '{' ? '}' : ']';
      skip_whitespace();
      if (!consume(closer)) {
        open.push_back(closer);
        if (closer == '}') {
          if (Result<void> name = skip_member_name(); !name) return name;
        }
        continue;
      }
    } else if (Result<void> scalar = scan_scalar(); !scalar) {
      return scalar;
    }
    // A value has ended: close the containers that end with it, until a
    // comma asks for the next value.
    for (;;) {
      if (open.empty()) return success();
      skip_whitespace();
      if (consume(open.back())) {
        open.pop_back();
        continue;
      }
      if (!consume(',')) return error(open.back() == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
      if (open.back() == '}') {
        if (Result<void> name = skip_member_name(); !name) return name;
      }
      break;
    }
  }
}

Result<void> JsonScanner::skip_member_name() {
  skip_whitespace();
  if (peek() != '"') return error("expected a member name");
  if (Result<void> name = scan_string(nullptr); !name) return name;
  skip_whitespace();
  if (!consume(':')) return error("expected ':'");
  return success();
}

Result<void> JsonScanner::scan_scalar() {
  const char first = peek();
  if (first == '"') return scan_string(nullptr);
  if (first == '-' || is_digit(first)) return scan_number();
  if (consume_literal("true") || consume_literal("false") || consume_literal("null")) return success();
  return error("expected a value");
}

Result<void> JsonScanner::scan_string(JsonString* out) {
  if (!consume('"')) return error("expected a string");
  for (;;) {
    if (at_end()) return error("unterminated string");
    const auto c = static_cast<unsigned char>(text_[position_]);
    if (c == '"') {
      ++position_;
      return success();
    }
    if (c < 0x20) return error("control character in a string");
    if (c == '\\') {
      ++position_;
      if (Result<void> escape = scan_escape(out); !escape) return escape;
      continue;
    }
    const std::size_t run = position_;
    while (!at_end() && text_[position_] != '"' && text_[position_] != '\\' &&
           static_cast<unsigned char>(text_[position_]) >= 0x20) {
      ++position_;
    }
    if (out != nullptr) out->text.append(text_.substr(run, position_ - run));
  }
}

Result<void> JsonScanner::scan_escape(JsonString* out) {
  if (at_end()) return error("unterminated string");
  char simple = 0;
  switch (text_[position_]) {
    case '"': simple = '"'; break;
    case '\\': simple = '\\'; break;
    case '/': simple = '/'; break;
    case 'b': simple = '\b'; break;
    case 'f': simple = '\f'; break;
    case 'n': simple = '\n'; break;
    case 'r': simple = '\r'; break;
    case 't': simple = '\t'; break;
    case 'u': break;
    default: return error("unknown escape");
  }
  ++position_;
  if (simple != 0) {
    if (out != nullptr) out->text += simple;
    return success();
  }

  const std::optional<unsigned> unit = read_hex_code_unit();
  if (!unit) return error("expected four hexadecimal digits");
  std::optional<unsigned> code_point;
  if (*unit < kHighSurrogateFirst || *unit > kLowSurrogateLast) {
    code_point = *unit;
  } else if (*unit < kLowSurrogateFirst && text_.substr(position_).starts_with("\\u")) {
    // A high surrogate: a pair only when a low surrogate escape follows at
    // once. Any other escape there is read on its own afterwards.
    const std::size_t next = position_;
    position_ += 2;
    const std::optional<unsigned> low = read_hex_code_unit();
    if (low && *low >= kLowSurrogateFirst && *low <= kLowSurrogateLast) {
      code_point = 0x10000 + ((*unit - kHighSurrogateFirst) << 10) + (*low - kLowSurrogateFirst);
    } else {
      position_ = next;
    }
  }
  if (out == nullptr) return success();
  if (code_point) {
    append_utf8(out->text, *code_point);
  } else {
    out->lone_surrogate = true;
    out->text += kReplacementCharacter;
  }
  return success();
}

std::optional<unsigned> JsonScanner::read_hex_code_unit() {
  if (text_.size() - position_ < 4) return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = text_[position_ + i];
    unsigned digit = 0;
    if (is_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    unit = unit * 16 + digit;
  }
  position_ += 4;
  return unit;
}

Result<void> JsonScanner::scan_number() {
  const auto digits = [this] {
    const std::size_t first = position_;
    while (is_digit(peek())) ++position_;
    return position_ > first;
  };
  consume('-');
  if (!consume('0') && !digits()) return error("expected a digit");
  if (consume('.') && !digits()) return error("expected a digit after '.'");
  if (consume('e') || consume('E')) {
    if (!consume('+')) consume('-');
    if (!digits()) return error("expected a digit in the exponent");
  }
  return success();
}

bool JsonScanner::consume_literal(std::string_view literal) {
  if (!text_.substr(position_).starts_with(literal)) return false;
  position_ += literal.size();
  return true;
}

}  // namespace pixlatch::config
