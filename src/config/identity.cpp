#include "config/identity.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "common/bytes.hpp"
#include "common/text.hpp"

namespace pixlatch::config {
namespace {

// A symbol's position is its six-bit value. symbol_value computes the inverse from character
// ranges, so the two must change together.
constexpr std::string_view kBase64UrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kPad = '=';

// OpenSSL's public DRBG is seeded by the operating system and kept per thread,
// so concurrent callers take no lock. A source that cannot be read leaves
// nothing sensible to pair with: the process ends.
Bytes secure_random_bytes(std::size_t count) {
  Bytes bytes(count);
  // RAND_bytes reports success only by returning 1. The count is narrowed to int, which is ample
  // for the 10, 16 and 32 bytes asked for here.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::fputs("pixlatch: the secure random source cannot be read\n", stderr);
    std::abort();
  }
  return bytes;
}

std::string base64url_encode(ByteView bytes) {
  std::string out;
  // Rounds size * 4 / 3 up, the exact unpadded length: 32 bytes give (128 + 2) / 3 = 43.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kBase64UrlAlphabet[(group >> 18) & 0x3F];
    out += kBase64UrlAlphabet[(group >> 12) & 0x3F];
    out += kBase64UrlAlphabet[(group >> 6) & 0x3F];
    out += kBase64UrlAlphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two leftover bytes sit at the top of the 24-bit group with zeros below, giving two or
    // three symbols. For 32 bytes, ten full groups give 40 symbols and the last two bytes give 3
    // more.
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    out += kBase64UrlAlphabet[(group >> 18) & 0x3F];
    out += kBase64UrlAlphabet[(group >> 12) & 0x3F];
    if (rest == 2) out += kBase64UrlAlphabet[(group >> 6) & 0x3F];
  }
  return out;
}

std::optional<std::uint8_t> symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0' + 52);
  if (c == '-') return 62;
  if (c == '_') return 63;
  return std::nullopt;
}

std::string invalid_symbol(std::uint8_t value, std::size_t offset) {
  return "Invalid symbol " + std::to_string(value) + ", offset " + std::to_string(offset) + ".";
}

// Strict unpadded base64url. The text is read in groups of four; the last
// group may be short. A pad character is tolerated only where padded base64
// would put it, and even there it fails (as "Invalid padding") once the rest
// of the text has been checked; anywhere else it is an invalid symbol.
Result<Bytes> base64url_decode(std::string_view text) {
  const std::size_t length = text.size();
  if (length == 0) return Bytes{};
  // Start of the last group, whether full or short: 40 for a length of 43 and also for 44.
  const std::size_t last_group = length % 4 == 0 ? length - 4 : length - length % 4;

  std::optional<std::size_t> first_pad;
  for (std::size_t offset = 0; offset < length; ++offset) {
    const auto byte = static_cast<std::uint8_t>(text[offset]);
    if (text[offset] == kPad) {
      // Padding can stand only in the third or fourth place of the last group, since even one byte
      // needs two symbols.
      if (offset < last_group || offset - last_group < 2) return fail(invalid_symbol(byte, offset));
      if (!first_pad) first_pad = offset;
      continue;
    }
    // A symbol after a pad makes that pad the culprit: "AA=A" is reported as symbol 61 at offset
    // 2.
    if (first_pad) return fail(invalid_symbol(static_cast<std::uint8_t>(kPad), *first_pad));
    if (!symbol_value(text[offset])) return fail(invalid_symbol(byte, offset));
  }
  // A single symbol left over carries six bits, too few for a byte. This follows the loop, so a
  // bad symbol is reported in preference to a bad length.
  if (length % 4 == 1) return fail("Invalid input length: " + std::to_string(length));
  if (first_pad) return fail("Invalid padding");

  // Every symbol is valid from here on.
  const auto value = [&](std::size_t offset) { return std::uint32_t{*symbol_value(text[offset])}; };
  const std::size_t tail = length % 4;
  // Bits of the last symbol that belong to no byte must be zero, or several texts would decode to
  // the same bytes. Two symbols carry 12 bits for 8, so "AA" passes while "AB" fails; 43 symbols
  // carry 258 bits for 256, leaving two spare.
  const std::uint8_t unused_bits_mask = tail == 2 ? 0x0F : tail == 3 ? 0x03 : 0x00;
  if ((value(length - 1) & unused_bits_mask) != 0) {
    return fail("Invalid last symbol " + std::to_string(static_cast<std::uint8_t>(text[length - 1])) + ", offset " +
                std::to_string(length - 1) + ".");
  }

  Bytes out;
  out.reserve(length * 3 / 4);
  std::size_t offset = 0;
  for (; offset + 4 <= length; offset += 4) {
    const std::uint32_t group = (value(offset) << 18) | (value(offset + 1) << 12) | (value(offset + 2) << 6) |
                                value(offset + 3);
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    out.push_back(static_cast<std::uint8_t>(group));
  }
  if (tail >= 2) {
    // Mirrors the encoder's tail: two symbols give one byte, three give two.
    const std::uint32_t group = (value(offset) << 18) | (value(offset + 1) << 12) | (tail == 3 ? value(offset + 2) << 6 : 0);
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (tail == 3) out.push_back(static_cast<std::uint8_t>(group >> 8));
  }
  return out;
}

}  // namespace

RoomAndKey generate_room_and_key() {
  const Bytes room = secure_random_bytes(16);
  const Bytes key = secure_random_bytes(32);
  return RoomAndKey{hex_text(room), base64url_encode(key)};
}

std::string generate_device_hash() { return "dev_" + hex_text(secure_random_bytes(10)); }

Result<AesKey> decode_aes_key(std::string_view key_text) {
  Result<Bytes> decoded = base64url_decode(trim_unicode_whitespace(key_text));
  if (!decoded) return fail("Invalid E2EE key base64url: " + decoded.error());
  // Must precede the copy, because the array has room for exactly 32 bytes. Empty or all-blank
  // text decodes to no bytes without error and is refused here with "got 0".
  if (decoded->size() != AesKey{}.size()) {
    return fail("Expected 32-byte AES-256 key, got " + std::to_string(decoded->size()));
  }
  AesKey key{};
  std::copy(decoded->begin(), decoded->end(), key.begin());
  return key;
}

std::string compute_key_fingerprint(std::string_view key_text) {
  const Result<AesKey> key = decode_aes_key(key_text);
  if (!key) return "------";
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(key->data(), key->size(), digest);
  const std::string digits = hex_text(ByteView(digest, 3), kUpperHexDigits);
  return digits.substr(0, 3) + "-" + digits.substr(3, 3);
}

}  // namespace pixlatch::config
