#pragma once

// The pairing identity: room identifier, pairing key and device hash, the
// AES-256 key decoded from the pairing key, and the key's fingerprint.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pixlatch::config {

struct RoomAndKey {
  std::string room_id;  // 32 lower-case hexadecimal characters
  std::string key_b64;  // 43 base64url characters, no padding
};

using AesKey = std::array<std::uint8_t, 32>;

// Draws 16 then 32 bytes from the calling thread's secure random source. Any
// thread, no lock; ends the process (message on standard error) when the
// operating system's random source cannot be read.
RoomAndKey generate_room_and_key();

// "dev_" and 20 lower-case hexadecimal characters from 10 random bytes; like
// generate_room_and_key.
std::string generate_device_hash();

// Trims Unicode white space, decodes strict base64url and requires 32 bytes.
// Pure; any thread.
Result<AesKey> decode_aes_key(std::string_view key_text);

// "ABC-DEF" from the first three bytes of SHA-256 over the key bytes, or
// "------" when the key does not decode. Never fails.
std::string compute_key_fingerprint(std::string_view key_text);

}  // namespace pixlatch::config
