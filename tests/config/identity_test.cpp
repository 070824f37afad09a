#include "config/identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <string>

namespace pixlatch::config {
namespace {

// Bytes 0, 1, ..., 31 and 255, 254, ..., 224, with their base64url texts.
constexpr std::string_view kAscendingKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
constexpr std::string_view kDescendingKey = "__79_Pv6-fj39vX08_Lx8O_u7ezr6uno5-bl5OPi4eA";

AesKey ascending_bytes() {
  AesKey key{};
  std::iota(key.begin(), key.end(), std::uint8_t{0});
  return key;
}

AesKey descending_bytes() {
  AesKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(255 - i);
  return key;
}

bool all_of_chars(std::string_view text, std::string_view allowed) {
  return std::all_of(text.begin(), text.end(), [&](char c) { return allowed.find(c) != std::string_view::npos; });
}

constexpr std::string_view kLowerHex = "0123456789abcdef";
constexpr std::string_view kBase64UrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

TEST(GenerateRoomAndKey, GivesHexRoomAndDecodableKey) {
  std::set<std::string> rooms;
  std::set<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    const RoomAndKey pair = generate_room_and_key();
    EXPECT_EQ(pair.room_id.size(), 32u);
    EXPECT_TRUE(all_of_chars(pair.room_id, kLowerHex)) << pair.room_id;
    EXPECT_EQ(pair.key_b64.size(), 43u);
    EXPECT_TRUE(all_of_chars(pair.key_b64, kBase64UrlAlphabet)) << pair.key_b64;
    EXPECT_TRUE(decode_aes_key(pair.key_b64).ok()) << pair.key_b64;
    rooms.insert(pair.room_id);
    keys.insert(pair.key_b64);
  }
  EXPECT_EQ(rooms.size(), 50u);
  EXPECT_EQ(keys.size(), 50u);
}

TEST(GenerateDeviceHash, IsDevPrefixAndTwentyHexDigits) {
  const std::string first = generate_device_hash();
  ASSERT_EQ(first.size(), 24u);
  EXPECT_EQ(first.substr(0, 4), "dev_");
  EXPECT_TRUE(all_of_chars(first.substr(4), kLowerHex)) << first;
  EXPECT_NE(generate_device_hash(), first);
}

TEST(DecodeAesKey, DecodesBothEndsOfTheAlphabet) {
  const Result<AesKey> ascending = decode_aes_key(kAscendingKey);
  ASSERT_TRUE(ascending.ok()) << ascending.error();
  EXPECT_EQ(*ascending, ascending_bytes());
  const Result<AesKey> descending = decode_aes_key(kDescendingKey);
  ASSERT_TRUE(descending.ok()) << descending.error();
  EXPECT_EQ(*descending, descending_bytes());
  // "E" is 4: its two low bits, beyond the last byte, are clear.
  const Result<AesKey> low_bits_clear = decode_aes_key(std::string(42, 'A') + "E");
  ASSERT_TRUE(low_bits_clear.ok()) << low_bits_clear.error();
  EXPECT_EQ((*low_bits_clear)[31], 1);
}

TEST(DecodeAesKey, TrimsUnicodeWhiteSpaceAtBothEnds) {
  const std::string key(kAscendingKey);
  for (const std::string& text : {" " + key, key + "\t", "\n" + key + "\r\n", "\xE3\x80\x80" + key + "\xC2\xA0",
                                  "\xE2\x80\xA8 \t" + key + "\xC2\x85"}) {
    const Result<AesKey> decoded = decode_aes_key(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, ascending_bytes());
    EXPECT_EQ(compute_key_fingerprint(text), compute_key_fingerprint(key));
  }
}

struct DecodeErrorCase {
  std::string text;
  std::string error;
};

std::string repeat(char c, std::size_t count) { return std::string(count, c); }

TEST(DecodeAesKey, ReportsEachDecoderMessage) {
  const std::string key(kAscendingKey);
  const std::string prefix = "Invalid E2EE key base64url: ";
  const DecodeErrorCase cases[] = {
      // Standard-alphabet symbols.
      {repeat('A', 10) + "+" + repeat('A', 32), prefix + "Invalid symbol 43, offset 10."},
      {repeat('A', 42) + "/", prefix + "Invalid symbol 47, offset 42."},
      // White space inside the text, and a non-ASCII byte (its first byte counts).
      {"AAAA AAAA", prefix + "Invalid symbol 32, offset 4."},
      {"AA\xC3\xA9" + repeat('A', 39), prefix + "Invalid symbol 195, offset 2."},
      // A pad character before the last group of four.
      {"AAA=" + repeat('A', 40), prefix + "Invalid symbol 61, offset 3."},
      {repeat('A', 40) + "==AA", prefix + "Invalid symbol 61, offset 40."},
      // In the first two places of the last group.
      {repeat('A', 44) + "=", prefix + "Invalid symbol 61, offset 44."},
      {repeat('A', 41) + "==", prefix + "Invalid symbol 61, offset 41."},
      {repeat('A', 40) + "=", prefix + "Invalid symbol 61, offset 40."},
      // Followed by another character: the first pad is named.
      {repeat('A', 42) + "=A", prefix + "Invalid symbol 61, offset 42."},
      {repeat('A', 42) + "=+", prefix + "Invalid symbol 61, offset 42."},
      // The padded forms that padded base64 would write.
      {key + "=", prefix + "Invalid padding"},
      {repeat('A', 42) + "==", prefix + "Invalid padding"},
      {"AA=", prefix + "Invalid padding"},
      // A last group of one character.
      {repeat('A', 41), prefix + "Invalid input length: 41"},
      {"A", prefix + "Invalid input length: 1"},
      // Bits beyond the last whole byte ("B" is 1, "R" is 17; the last group has three or two characters).
      {repeat('A', 42) + "B", prefix + "Invalid last symbol 66, offset 42."},
      {repeat('A', 42) + "_", prefix + "Invalid last symbol 95, offset 42."},
      {repeat('A', 21) + "R", prefix + "Invalid last symbol 82, offset 21."},
      // An invalid symbol is found before the length or the padding is judged.
      {"+" + repeat('A', 40), prefix + "Invalid symbol 43, offset 0."},
      // Decodable, but not 32 bytes.
      {"", "Expected 32-byte AES-256 key, got 0"},
      {" \t\r\n ", "Expected 32-byte AES-256 key, got 0"},
      {repeat('A', 22), "Expected 32-byte AES-256 key, got 16"},
      {repeat('A', 44), "Expected 32-byte AES-256 key, got 33"},
  };
  for (const DecodeErrorCase& c : cases) {
    const Result<AesKey> decoded = decode_aes_key(c.text);
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
    EXPECT_EQ(compute_key_fingerprint(c.text), "------") << c.text;
  }
}

TEST(ComputeKeyFingerprint, IsTheFirstThreeDigestBytesInUpperCase) {
  // SHA-256 of the bytes 0..31 starts 63 0d cd.
  EXPECT_EQ(compute_key_fingerprint(kAscendingKey), "630-DCD");
  const std::string fingerprint = compute_key_fingerprint(generate_room_and_key().key_b64);
  ASSERT_EQ(fingerprint.size(), 7u);
  EXPECT_EQ(fingerprint[3], '-');
  EXPECT_TRUE(all_of_chars(fingerprint.substr(0, 3) + fingerprint.substr(4), "0123456789ABCDEF")) << fingerprint;
}

}  // namespace
}  // namespace pixlatch::config
