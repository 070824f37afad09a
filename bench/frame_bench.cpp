// decrypt_wire_payload on a 12 MiB frame beside a bare OpenSSL AES-256-GCM
// decryption of the same bytes into a buffer kept across iterations: the
// difference is what the key decoding, the split and the image copy cost.
#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "config/identity.hpp"
#include "relay/frame.hpp"

namespace {

// Seals one frame with AES-256-GCM on first use, then times opening it in two ways: directly
// through EVP, and through decrypt_wire_payload. Both benchmarks read the same static frame, laid
// out as nonce, ciphertext and tag. Sealing and bare opening must agree on the key and on the
// nonce and tag sizes, so they share these constants.
constexpr std::string_view kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
constexpr std::size_t kFrameSize = 12 * 1024 * 1024;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

pixlatch::config::AesKey key_bytes() { return *pixlatch::config::decode_aes_key(kKey); }

// Both benchmarks call this before their timed loop, so the one encryption done by the static's
// initialiser is not measured.
const pixlatch::Bytes& frame() {
  static const pixlatch::Bytes sealed = [] {
    const std::string meta = "{\"w\":4032,\"h\":3024}";
    const std::size_t plaintext_size = kFrameSize - kNonceSize - kTagSize;
    pixlatch::Bytes plaintext(plaintext_size);
    for (std::size_t i = 0; i < plaintext.size(); ++i) plaintext[i] = static_cast<std::uint8_t>(i * 131 + 7);
    plaintext[0] = plaintext[1] = plaintext[2] = 0;
    // The metadata length sits in the fourth byte after three zeros, so the text must stay under
    // 256 bytes. Here it is 19 bytes long, and the image bytes start at offset 4 + 19 = 23.
    plaintext[3] = static_cast<std::uint8_t>(meta.size());
    std::copy(meta.begin(), meta.end(), plaintext.begin() + 4);

    pixlatch::Bytes out(kFrameSize);
    for (std::size_t i = 0; i < kNonceSize; ++i) out[i] = static_cast<std::uint8_t>(i);
    const pixlatch::config::AesKey key = key_bytes();
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int written = 0;
    // The nonce is read from the front of out, so it must be filled in before this call. The tag
    // exists only after EncryptFinal, hence it is fetched last, into the final 16 bytes.
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) != 1 ||
        EVP_EncryptUpdate(context.get(), out.data() + kNonceSize, &written, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out.data() + kNonceSize + written, &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + kFrameSize - kTagSize) != 1) {
      std::abort();
    }
    return out;
  }();
  return sealed;
}

void BM_BareOpenSslDecrypt(benchmark::State& state) {
  const pixlatch::Bytes& sealed = frame();
  const pixlatch::config::AesKey key = key_bytes();
  const std::size_t ciphertext_size = sealed.size() - kNonceSize - kTagSize;
  pixlatch::Bytes plaintext(ciphertext_size);
  // A separate copy, since the ctrl call takes a non-const pointer and the frame is const.
  pixlatch::Bytes tag(sealed.end() - kTagSize, sealed.end());
  for (auto _ : state) {
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int written = 0;
    // The tag has to be set before DecryptFinal, which checks it and fails on a mismatch.
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) != 1 ||
        EVP_DecryptUpdate(context.get(), plaintext.data(), &written, sealed.data() + kNonceSize,
                          static_cast<int>(ciphertext_size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), plaintext.data() + written, &written) != 1) {
      state.SkipWithError("decryption failed");
      break;
    }
    benchmark::DoNotOptimize(plaintext.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(sealed.size()));
}
BENCHMARK(BM_BareOpenSslDecrypt)->Unit(benchmark::kMillisecond);

void BM_DecryptWirePayload(benchmark::State& state) {
  const pixlatch::Bytes& sealed = frame();
  for (auto _ : state) {
    // The key goes in as text, so its decoding is paid for in each iteration; the bare run decodes
    // it once before its loop.
    pixlatch::Result<pixlatch::relay::DecryptedFrame> decrypted = pixlatch::relay::decrypt_wire_payload(sealed, kKey);
    if (!decrypted.ok()) {
      state.SkipWithError(decrypted.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(decrypted->image.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(sealed.size()));
}
BENCHMARK(BM_DecryptWirePayload)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
