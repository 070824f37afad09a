/*
 * Exercises decryption of relay frames and the reading of the metadata inside them. Test frames
 * are built from the inside out: a four-byte length, metadata and image form the plaintext, which
 * is sealed with AES-256-GCM and handed to the decryption under test. Tests that need a false
 * length or a broken frame enter this path at an earlier step or alter the sealed bytes. The
 * metadata reader is also tested alone, because decryption turns unreadable metadata into 0 x 0
 * and so hides the difference.
 */
#include "relay/frame.hpp"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "config/identity.hpp"

namespace pixlatch::relay {
namespace {

// Bytes 0..31 as base64url, and another valid key.
constexpr std::string_view kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
// Has to decode to 32 bytes as well, so that using it fails at the tag and not already at the key
// check.
constexpr std::string_view kOtherKey = "__79_Pv6-fj39vX08_Lx8O_u7ezr6uno5-bl5OPi4eA";

// Encrypts `plaintext` the way the phone does: nonce, ciphertext, tag.
Bytes seal(ByteView plaintext, std::string_view key_text = kKey) {
  const Result<config::AesKey> key = config::decode_aes_key(key_text);
  EXPECT_TRUE(key.ok());
  // 12 bytes of nonce and 16 of tag surround a ciphertext as long as the plaintext, so a frame is
  // 28 bytes longer than what it carries.
  Bytes frame(12 + plaintext.size() + 16);
  // The nonce is fixed at A0 to AB, which makes equal plaintexts under one key give equal frames.
  // It has to be in place before encryption starts, since the cipher reads it from the front of
  // the frame.
  for (std::size_t i = 0; i < 12; ++i) frame[i] = static_cast<std::uint8_t>(0xA0 + i);
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                  &EVP_CIPHER_CTX_free);
  int written = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(), frame.data()), 1);
  EXPECT_EQ(EVP_EncryptUpdate(context.get(), frame.data() + 12, &written, plaintext.data(),
                              static_cast<int>(plaintext.size())),
            1);
  // GCM has no padding, so this call adds no bytes, but it completes the tag that the next call
  // fetches.
  EXPECT_EQ(EVP_EncryptFinal_ex(context.get(), frame.data() + 12 + written, &written), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, frame.data() + 12 + plaintext.size()), 1);
  return frame;
}

// Takes the length apart from the metadata, so that a test can declare one that does not match.
Bytes plaintext_of(std::uint32_t meta_len, std::string_view meta, std::string_view image) {
  // Big-endian: a length of 258 (0x00000102) becomes the bytes 0, 0, 1, 2.
  Bytes plaintext = {static_cast<std::uint8_t>(meta_len >> 24), static_cast<std::uint8_t>(meta_len >> 16),
                     static_cast<std::uint8_t>(meta_len >> 8), static_cast<std::uint8_t>(meta_len)};
  plaintext.insert(plaintext.end(), meta.begin(), meta.end());
  plaintext.insert(plaintext.end(), image.begin(), image.end());
  return plaintext;
}

Bytes frame_of(std::string_view meta, std::string_view image) {
  return seal(plaintext_of(static_cast<std::uint32_t>(meta.size()), meta, image));
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(DecryptWirePayload, SplitsMetadataAndImage) {
  const std::string image = "\xFF\xD8\xFF\xE0 not really a JPEG \x00\x01";
  const Result<DecryptedFrame> decrypted = decrypt_wire_payload(frame_of("{\"w\":4032,\"h\":3024}", image), kKey);
  ASSERT_TRUE(decrypted.ok()) << decrypted.error();
  EXPECT_EQ(decrypted->meta, (WireMeta{4032, 3024}));
  EXPECT_EQ(decrypted->image, bytes_of(image));
}

TEST(DecryptWirePayload, EdgesOfTheMetadataLength) {
  // meta_len 3 in an 8-byte plaintext: the image is the single last byte.
  Result<DecryptedFrame> decrypted = decrypt_wire_payload(seal(plaintext_of(3, "[1]", "J")), kKey);
  ASSERT_TRUE(decrypted.ok()) << decrypted.error();
  EXPECT_EQ(decrypted->meta, (WireMeta{1, 0}));
  EXPECT_EQ(decrypted->image, bytes_of("J"));

  // meta_len 0: empty metadata reads as 0 x 0 and the image is everything from byte 4.
  decrypted = decrypt_wire_payload(seal(plaintext_of(0, "", "{\"w\":1}")), kKey);
  ASSERT_TRUE(decrypted.ok()) << decrypted.error();
  EXPECT_EQ(decrypted->meta, (WireMeta{0, 0}));
  EXPECT_EQ(decrypted->image, bytes_of("{\"w\":1}"));

  // Unreadable metadata is no error.
  decrypted = decrypt_wire_payload(frame_of("{\"w\":-1}", "img"), kKey);
  ASSERT_TRUE(decrypted.ok()) << decrypted.error();
  // The metadata reader on its own reports this text as unreadable; here it has become 0 x 0 and
  // the image still comes through.
  EXPECT_EQ(decrypted->meta, (WireMeta{0, 0}));
  EXPECT_EQ(decrypted->image, bytes_of("img"));
}

TEST(DecryptWirePayload, KeyWithSurroundingWhiteSpaceAndRepeatedFrames) {
  const Bytes frame = frame_of("[1080,1920]", "photo");
  const std::string padded_key = " \t" + std::string(kKey) + "\n";
  // The second round gives the same frame again and expects the same result: decryption keeps no
  // memory of nonces it has seen.
  for (int round = 0; round < 2; ++round) {
    const Result<DecryptedFrame> decrypted = decrypt_wire_payload(frame, padded_key);
    ASSERT_TRUE(decrypted.ok()) << decrypted.error();
    EXPECT_EQ(decrypted->meta, (WireMeta{1080, 1920}));
    EXPECT_EQ(decrypted->image, bytes_of("photo"));
  }
}

TEST(DecryptWirePayload, LargeFrame) {
  std::string image(3 * 1024 * 1024 + 7, '\0');
  // As 31 is odd, the bytes run through all 256 values before they repeat, so a block moved by
  // anything but a multiple of 256 bytes would show.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 31);
  const Result<DecryptedFrame> decrypted = decrypt_wire_payload(frame_of("{\"w\":1,\"h\":2}", image), kKey);
  ASSERT_TRUE(decrypted.ok()) << decrypted.error();
  EXPECT_EQ(decrypted->image, bytes_of(image));
}

struct FailureCase {
  const char* name;
  Bytes frame;
  std::string key;
  std::string error;
};

// The rows follow the order of the checks: frame length, key, tag, plaintext of at least 8 bytes,
// metadata length. Rows with two faults pin that order, such as 28 bytes with a bad key, which
// must report the length.
TEST(DecryptWirePayload, FailsWithTheFirstBrokenCheck) {
  const std::string bad_key = "not a key";
  const std::string key_error = config::decode_aes_key(bad_key).error();
  const Bytes good = frame_of("{}", "image");
  // Without its last byte the frame is still long enough, but the final 16 bytes now start one
  // byte early, so the tag cannot match.
  Bytes cut_off = good;
  cut_off.pop_back();
  // Adding the 4 header bytes to this length in 32 bits would wrap to 3, which fits in the 12-byte
  // plaintext. The sum has to be formed in a wider type, or avoided, for the frame to be refused.
  Bytes max_meta_len = plaintext_of(0xFFFFFFFF, "", "abcdefgh");
  const FailureCase cases[] = {
      {"28 bytes, key not looked at", Bytes(28), bad_key, "Encrypted packet too short"},
      {"empty", Bytes(), std::string(kKey), "Encrypted packet too short"},
      {"29 bytes, key checked next", Bytes(29), bad_key, key_error},
      {"short key", good, std::string(22, 'A'), "Expected 32-byte AES-256 key, got 16"},
      {"another key", good, std::string(kOtherKey), "AES-256-GCM authentication tag mismatch"},
      {"cut off", cut_off, std::string(kKey), "AES-256-GCM authentication tag mismatch"},
      {"29 zero bytes", Bytes(29), std::string(kKey), "AES-256-GCM authentication tag mismatch"},
      {"1-byte plaintext", seal(bytes_of("x")), std::string(kKey), "Decrypted frame header truncated"},
      {"4-byte plaintext", seal(plaintext_of(0, "", "")), std::string(kKey), "Decrypted frame header truncated"},
      {"7-byte plaintext", seal(plaintext_of(0, "", "abc")), std::string(kKey), "Decrypted frame header truncated"},
      {"no image byte left", seal(plaintext_of(4, "[12]", "")), std::string(kKey), "Invalid metadata length in frame"},
      {"meta_len beyond the end", seal(plaintext_of(5, "[12]", "")), std::string(kKey),
       "Invalid metadata length in frame"},
      {"meta_len 4294967295", seal(max_meta_len), std::string(kKey), "Invalid metadata length in frame"},
  };
  for (const FailureCase& c : cases) {
    const Result<DecryptedFrame> decrypted = decrypt_wire_payload(c.frame, c.key);
    ASSERT_FALSE(decrypted.ok()) << c.name;
    EXPECT_EQ(decrypted.error(), c.error) << c.name;
  }
  // The table compares the key error only with the decoder's own text, so its wording is pinned
  // here; position 0 means the text starts with it.
  EXPECT_EQ(key_error.rfind("Invalid E2EE key base64url: ", 0), 0u) << key_error;
}

TEST(DecryptWirePayload, AnyFlippedBitFailsAuthentication) {
  const Bytes good = frame_of("{\"w\":2}", "img");
  // Shows that the unaltered frame decrypts, so that the failures below come from the flipped bits
  // alone.
  ASSERT_TRUE(decrypt_wire_payload(good, kKey).ok());
  for (std::size_t byte = 0; byte < good.size(); ++byte) {
    // Tries the lowest and the highest bit of each byte. The frame has 14 + 28 = 42 bytes, which
    // gives 84 altered frames across nonce, ciphertext and tag.
    for (int bit = 0; bit < 8; bit += 7) {
      Bytes altered = good;
      altered[byte] ^= static_cast<std::uint8_t>(1u << bit);
      const Result<DecryptedFrame> decrypted = decrypt_wire_payload(altered, kKey);
      ASSERT_FALSE(decrypted.ok()) << "byte " << byte << " bit " << bit;
      EXPECT_EQ(decrypted.error(), "AES-256-GCM authentication tag mismatch") << "byte " << byte;
    }
  }
}

struct MetaCase {
  std::string text;
  // Empty means unreadable, which differs from a readable text without sizes: "{}" gives 0 x 0.
  std::optional<WireMeta> meta;
};

TEST(ParseWireMeta, ReadsObjectsAndShortArrays) {
  // Other names are passed over, even when repeated, but a second "w" or "h" makes the text
  // unreadable although the values agree. Sizes go up to 4294967295, and one more is refused, not
  // wrapped. In the NUL rows, length 15 covers 13 characters, the written NUL and the literal's
  // own terminator.
  const MetaCase cases[] = {
      {"{\"w\":4032,\"h\":3024,\"x\":\"any\"}", WireMeta{4032, 3024}},
      {"{\"w\":4032,\"h\":3024,\"x\":[{\"w\":1},null,1.5]}", WireMeta{4032, 3024}},
      {"{\"h\":1920}", WireMeta{0, 1920}},
      {" \t\r\n{\"w\":0,\"h\":4294967295} \n", WireMeta{0, 4294967295u}},
      {"{\"W\":5,\"w \":6}", WireMeta{0, 0}},
      {"{\"x\":1,\"x\":2,\"w\":7}", WireMeta{7, 0}},
      {"{}", WireMeta{0, 0}},
      {"[1080,1920]", WireMeta{1080, 1920}},
      {"[640]", WireMeta{640, 0}},
      {"[]", WireMeta{0, 0}},
      // Unreadable.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"{\"w\":-1}", std::nullopt},
      {"{\"w\":1.5}", std::nullopt},
      {"{\"w\":1e2}", std::nullopt},
      {"{\"w\":\"100\"}", std::nullopt},
      {"{\"w\":null}", std::nullopt},
      {"{\"w\":true}", std::nullopt},
      {"{\"w\":[1]}", std::nullopt},
      {"{\"w\":{}}", std::nullopt},
      {"{\"w\":4294967296}", std::nullopt},
      {"{\"w\":18446744073709551616}", std::nullopt},
      {"{\"w\":1,\"w\":1}", std::nullopt},
      {"{\"h\":1,\"w\":2,\"h\":1}", std::nullopt},
      {"[1,2,3]", std::nullopt},
      {"[1,\"2\"]", std::nullopt},
      {"[[1]]", std::nullopt},
      {"[-5]", std::nullopt},
      {"{\"w\":1} x", std::nullopt},
      {"{\"w\":1}{}", std::nullopt},
      {"{\"w\":1,}", std::nullopt},
      {"1080", std::nullopt},
      {"\"1080\"", std::nullopt},
      {"null", std::nullopt},
      // The library's reader would skip the mark and stop at the NUL.
      {"\xEF\xBB\xBF{\"w\":1,\"h\":2}", std::nullopt},
      {std::string("{\"w\":1,\"h\":2}\0", 15) + "garbage", std::nullopt},
      {std::string("{\"w\":1,\"h\":2}\0", 15), std::nullopt},
  };
  for (const MetaCase& c : cases) {
    EXPECT_EQ(parse_wire_meta(c.text), c.meta) << c.text;
  }
}

}  // namespace
}  // namespace pixlatch::relay
