/*
 * Builds one encrypted frame by decoding the key, laying out the plaintext and encrypting it with
 * OpenSSL straight into a buffer of the final size.
 */
#include "support/frame_maker.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "config/identity.hpp"

namespace pixlatch::test {
namespace {

// Must stay at GCM's default nonce length, since the cipher is initialised without setting
// another.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// Lets unique_ptr free the context on the throwing paths as well.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

}  // namespace

std::string make_frame(std::string_view meta_json, ByteView image, std::string_view key_b64) {
  const Result<config::AesKey> key = config::decode_aes_key(key_b64);
  if (!key) throw std::runtime_error("make_frame: " + key.error());

  const auto meta_len = static_cast<std::uint32_t>(meta_json.size());
  // Most significant byte first: a length of 300 becomes 00 00 01 2C.
  std::string plaintext = {static_cast<char>(meta_len >> 24), static_cast<char>(meta_len >> 16),
                           static_cast<char>(meta_len >> 8), static_cast<char>(meta_len)};
  plaintext.append(meta_json);
  plaintext.append(as_text(image));

  // GCM ciphertext is as long as its plaintext. With 2 bytes of metadata and a 100-byte image, the
  // plaintext is 4 + 2 + 100 = 106 bytes and the frame 12 + 106 + 16 = 134.
  std::string frame(kNonceSize + plaintext.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(frame.data());
  if (RAND_bytes(out, static_cast<int>(kNonceSize)) != 1) throw std::runtime_error("make_frame: RAND_bytes failed");

  const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  int written = 0;
  int final_written = 0;
  // The conditions short-circuit, so each step runs only after the one before succeeded. The nonce
  // is read from the front of the frame, and the tag can be fetched only after the final step.
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(), out) != 1 ||
      EVP_EncryptUpdate(context.get(), out + kNonceSize, &written,
                        reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), out + kNonceSize + written, &final_written) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out + kNonceSize + plaintext.size()) != 1) {
    throw std::runtime_error("make_frame: encryption failed");
  }
  return frame;
}

}  // namespace pixlatch::test
