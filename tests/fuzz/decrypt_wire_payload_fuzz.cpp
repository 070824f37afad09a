// Frames under a fixed key. The input is tried as a frame as it stands (which
// almost never authenticates) and, sealed with the key, as the plaintext of a
// genuine frame, so that the split after decryption is reached too.
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "config/identity.hpp"
#include "relay/frame.hpp"

namespace {

constexpr std::string_view kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

pixlatch::Bytes seal(pixlatch::ByteView plaintext) {
  const pixlatch::Result<pixlatch::config::AesKey> key = pixlatch::config::decode_aes_key(kKey);
  pixlatch::Bytes frame(12 + plaintext.size() + 16, 0x5A);
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                  &EVP_CIPHER_CTX_free);
  int written = 0;
  if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(), frame.data()) != 1 ||
      EVP_EncryptUpdate(context.get(), frame.data() + 12, &written, plaintext.data(),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), frame.data() + 12 + written, &written) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, frame.data() + 12 + plaintext.size()) != 1) {
    std::abort();
  }
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const pixlatch::ByteView input(data, size);
  (void)pixlatch::relay::decrypt_wire_payload(input, kKey);

  if (size == 0) return 0;
  const pixlatch::Result<pixlatch::relay::DecryptedFrame> decrypted =
      pixlatch::relay::decrypt_wire_payload(seal(input), kKey);
  if (size < 8) {
    if (decrypted.ok()) std::abort();
    return 0;
  }
  const std::uint64_t meta_len = (std::uint64_t{data[0]} << 24) | (std::uint64_t{data[1]} << 16) |
                                 (std::uint64_t{data[2]} << 8) | data[3];
  if (decrypted.ok() != (meta_len + 4 < size)) std::abort();
  if (decrypted.ok()) {
    const pixlatch::ByteView image = input.subspan(4 + meta_len);
    if (!std::equal(image.begin(), image.end(), decrypted->image.begin(), decrypted->image.end())) std::abort();
  }
  return 0;
}
