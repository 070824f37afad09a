#pragma once

// The encrypted frame: a 12-byte nonce, then the AES-256-GCM ciphertext of
// [meta_len: u32 big-endian][WireMeta JSON][image bytes], then the 16-byte tag.

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace pixlatch::relay {

// Width and height as the phone reports them; 0 when missing or unreadable.
struct WireMeta {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const WireMeta&) const = default;
};

struct DecryptedFrame {
  WireMeta meta;
  Bytes image;
};

// Authenticates and decrypts `frame` with the pairing key text (decoded anew
// on every call) and splits the plaintext. Pure; any thread. Costs one
// AES-GCM pass over the frame; the image is written once, into its own buffer.
Result<DecryptedFrame> decrypt_wire_payload(ByteView frame, std::string_view key_b64);

// The metadata reader: an object with "w"/"h" or an array of up to two
// integers. Nothing when the text is unreadable (the caller then uses 0 x 0).
std::optional<WireMeta> parse_wire_meta(std::string_view json_text);

}  // namespace pixlatch::relay
