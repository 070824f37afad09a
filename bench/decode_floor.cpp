/*
 * Times one TurboJPEG decode with the header parse and buffer growth kept outside the clock; calls
 * on one object share a decompressor and a pixel buffer that only grows.
 */
#include "decode_floor.hpp"

#include <turbojpeg.h>

#include <chrono>
#include <cstring>

namespace pixlatch::bench {

DecodeFloor::DecodeFloor() : decompressor_(tjInitDecompress()) {}

DecodeFloor::~DecodeFloor() {
  if (decompressor_ != nullptr) tjDestroy(decompressor_);
}

std::optional<double> DecodeFloor::decode_ms(ByteView jpeg) {
  if (decompressor_ == nullptr) return std::nullopt;
  int width = 0, height = 0, subsampling = -1, colorspace = -1;
  if (tjDecompressHeader3(decompressor_, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height,
                          &subsampling, &colorspace) != 0 ||
      width <= 0 || height <= 0) {
    return std::nullopt;
  }
  const std::size_t size = std::size_t(width) * std::size_t(height) * 3;
  // A 4032 × 3024 photo needs 36,578,304 bytes; later photos of that size or smaller skip the
  // allocation and the memset.
  if (size > capacity_) {
    pixels_ = std::make_unique_for_overwrite<unsigned char[]>(size);
    std::memset(pixels_.get(), 0, size);  // maps every page before anything is timed
    capacity_ = size;
  }
  const auto started = std::chrono::steady_clock::now();
  // Pitch 0 means rows are packed at width * 3 bytes, matching size.
  if (tjDecompress2(decompressor_, jpeg.data(), static_cast<unsigned long>(jpeg.size()), pixels_.get(), width, 0,
                    height, TJPF_RGB, 0) != 0) {
    return std::nullopt;
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace pixlatch::bench
