#pragma once

// Encrypted frames as the phone's camera page makes them, for tests that feed
// a relay worker: a random 12-byte nonce, the AES-256-GCM ciphertext of
// [meta_len: u32 big-endian][metadata][image], then the 16-byte tag.

#include <string>
#include <string_view>

#include "common/bytes.hpp"

namespace pixlatch::test {

// Throws std::runtime_error when `key_b64` is not a pairing key or the cipher
// fails. Any thread.
std::string make_frame(std::string_view meta_json, ByteView image, std::string_view key_b64);

}  // namespace pixlatch::test
