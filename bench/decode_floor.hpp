#pragma once

// The floor of a photo's road: TurboJPEG's decode of the JPEG alone, to RGB
// into a buffer that is reused from one call to the next (its pages already
// mapped), so that it measures the decoder and nothing else.

#include <memory>
#include <optional>

#include "common/bytes.hpp"

namespace pixlatch::bench {

class DecodeFloor {
 public:
  DecodeFloor();
  ~DecodeFloor();
  DecodeFloor(const DecodeFloor&) = delete;
  DecodeFloor& operator=(const DecodeFloor&) = delete;

  // Milliseconds for one decode of `jpeg`; nothing when it does not decode.
  std::optional<double> decode_ms(ByteView jpeg);

 private:
  void* decompressor_;
  std::unique_ptr<unsigned char[]> pixels_;
  std::size_t capacity_ = 0;
};

}  // namespace pixlatch::bench
