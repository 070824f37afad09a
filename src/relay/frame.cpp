#include "relay/frame.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "config/identity.hpp"

namespace pixlatch::relay {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kMinimumFrameSize = kNonceSize + kTagSize + 1;
constexpr std::size_t kMinimumPlaintextSize = 8;
constexpr std::size_t kMetaLengthSize = 4;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

Error tag_mismatch() {
  ERR_clear_error();
  return fail("AES-256-GCM authentication tag mismatch");
}

// The ciphertext of one frame, decrypted piece by piece in order.
struct Decryption {
  EVP_CIPHER_CTX* context;
  ByteView remaining;
  ByteView tag;

  // Decrypts the next `size` bytes into `out`.
  bool next(std::uint8_t* out, std::size_t size) {
    if (size > remaining.size()) return false;
    // One call for any real frame; the loop only splits what int cannot count.
    for (std::size_t done = 0; done < size;) {
      const std::size_t chunk = std::min<std::size_t>(size - done, INT_MAX / 2);
      int written = 0;
      if (EVP_DecryptUpdate(context, out + done, &written, remaining.data() + done, static_cast<int>(chunk)) != 1 ||
          static_cast<std::size_t>(written) != chunk) {
        return false;
      }
      done += chunk;
    }
    remaining = remaining.subspan(size);
    return true;
  }

  // Runs the rest through the cipher only so that the tag can be checked.
  bool discard_rest() {
    std::uint8_t scratch[16384];
    while (!remaining.empty()) {
      if (!next(scratch, std::min(remaining.size(), sizeof scratch))) return false;
    }
    return true;
  }

  bool verify() {
    // OpenSSL takes the expected tag through a non-const pointer but only reads it.
    if (!remaining.empty() ||
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                            const_cast<std::uint8_t*>(tag.data())) != 1) {
      return false;
    }
    std::uint8_t unused[16];
    int written = 0;
    return EVP_DecryptFinal_ex(context, unused, &written) == 1;
  }
};

// Event handler for nlohmann's SAX parser that reads only what the metadata
// may hold: an object whose "w" and "h" are u32 integers (other members
// skipped whatever they hold) or an array of at most two such integers.
class WireMetaReader {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return other_value(); }
  bool boolean(bool) { return other_value(); }
  bool number_integer(number_integer_t value) {
    // nlohmann reports only negative integers (and "-0") as signed.
    if (value < 0) return other_value();
    return number_unsigned(static_cast<number_unsigned_t>(value));
  }
  bool number_unsigned(number_unsigned_t value) {
    if (!expects_dimension()) return other_value();
    if (value > std::numeric_limits<std::uint32_t>::max()) return false;
    *target() = static_cast<std::uint32_t>(value);
    return after_dimension();
  }
  bool number_float(number_float_t, const string_t&) { return other_value(); }
  bool string(string_t&) { return other_value(); }
  bool binary(binary_t&) { return other_value(); }
  bool start_object(std::size_t) {
    if (depth_ == 0) shape_ = Shape::object;
    return open();
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) shape_ = Shape::array;
    return open();
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& name) {
    if (depth_ != 1) return true;
    current_ = name == "w" ? Slot::w : name == "h" ? Slot::h : Slot::none;
    if (current_ == Slot::none) return true;
    bool& seen = current_ == Slot::w ? seen_w_ : seen_h_;
    if (seen) return false;
    seen = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  const WireMeta& meta() const { return meta_; }

 private:
  enum class Shape { none, object, array };
  enum class Slot { none, w, h };

  // The next value at depth 1 must be a dimension: a known key's value, or any array element.
  bool expects_dimension() const {
    if (depth_ != 1) return false;
    return shape_ == Shape::array || current_ != Slot::none;
  }
  std::uint32_t* target() {
    if (shape_ == Shape::object) return current_ == Slot::w ? &meta_.w : &meta_.h;
    return array_elements_ == 0 ? &meta_.w : &meta_.h;
  }
  bool after_dimension() {
    if (shape_ == Shape::array && ++array_elements_ > 2) return false;
    current_ = Slot::none;
    return true;
  }
  // Any value that is not a dimension: fine inside an unknown member, wrong elsewhere.
  bool other_value() { return depth_ >= 1 && !expects_dimension(); }
  bool open() {
    if (expects_dimension()) return false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 1) current_ = Slot::none;
    return true;
  }

  WireMeta meta_;
  Shape shape_ = Shape::none;
  Slot current_ = Slot::none;
  bool seen_w_ = false;
  bool seen_h_ = false;
  std::size_t array_elements_ = 0;
  std::size_t depth_ = 0;
};

}  // namespace

std::optional<WireMeta> parse_wire_meta(std::string_view json_text) {
  // The library skips a leading byte-order mark and stops at a NUL byte as if
  // the text ended there; neither belongs in a JSON text.
  if (json_text.starts_with("\xEF\xBB\xBF") || json_text.find('\0') != std::string_view::npos) return std::nullopt;
  WireMetaReader reader;
  try {
    if (!nlohmann::json::sax_parse(json_text, &reader, nlohmann::json::input_format_t::json, /*strict=*/true,
                                   /*ignore_comments=*/false)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return reader.meta();
}

Result<DecryptedFrame> decrypt_wire_payload(ByteView frame, std::string_view key_b64) {
  if (frame.size() < kMinimumFrameSize) return fail("Encrypted packet too short");
  const Result<config::AesKey> key = config::decode_aes_key(key_b64);
  if (!key) return fail(key.error());

  const CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return fail("Cipher init error: " + openssl_error_text());
  if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key->data(), frame.data()) != 1) {
    return fail("Cipher init error: " + openssl_error_text());
  }
  Decryption decryption{context.get(), frame.subspan(kNonceSize, frame.size() - kNonceSize - kTagSize),
                        frame.last(kTagSize)};
  const std::size_t plaintext_size = decryption.remaining.size();

  // GCM is a stream: the plaintext goes straight to where it ends up (the
  // length prefix, the metadata, the image), so the photo is written once and
  // never copied. Nothing leaves this function, and no decision but where to
  // put the following bytes is taken, before the tag has been verified.
  if (plaintext_size < kMinimumPlaintextSize) {
    std::uint8_t short_plaintext[kMinimumPlaintextSize];
    if (!decryption.next(short_plaintext, plaintext_size) || !decryption.verify()) return tag_mismatch();
    return fail("Decrypted frame header truncated");
  }
  std::uint8_t prefix[kMetaLengthSize];
  if (!decryption.next(prefix, kMetaLengthSize)) return tag_mismatch();
  const std::uint64_t meta_len = (std::uint64_t{prefix[0]} << 24) | (std::uint64_t{prefix[1]} << 16) |
                                 (std::uint64_t{prefix[2]} << 8) | std::uint64_t{prefix[3]};
  if (meta_len + kMetaLengthSize >= plaintext_size) {
    if (!decryption.discard_rest() || !decryption.verify()) return tag_mismatch();
    return fail("Invalid metadata length in frame");
  }

  std::string meta_text(meta_len, '\0');
  DecryptedFrame decrypted;
  decrypted.image.resize(plaintext_size - kMetaLengthSize - meta_len);
  if (!decryption.next(reinterpret_cast<std::uint8_t*>(meta_text.data()), meta_text.size()) ||
      !decryption.next(decrypted.image.data(), decrypted.image.size()) || !decryption.verify()) {
    return tag_mismatch();
  }
  decrypted.meta = parse_wire_meta(meta_text).value_or(WireMeta{});
  return decrypted;
}

}  // namespace pixlatch::relay
