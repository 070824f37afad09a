// Any text given as the pairing key: decoding never crashes, and the
// fingerprint agrees with the decoder about whether the key is usable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/identity.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const pixlatch::Result<pixlatch::config::AesKey> key = pixlatch::config::decode_aes_key(text);
  const std::string fingerprint = pixlatch::config::compute_key_fingerprint(text);
  if (key.ok() != (fingerprint != "------")) std::abort();
  if (key.ok() && fingerprint.size() != 7) std::abort();
  if (!key.ok() && key.error().empty()) std::abort();
  return 0;
}
