#pragma once

// A PNG file whose image data is stored, not compressed, laid out so that a
// decoder can write its pixel rows straight into the file's own bytes.
//
// Each row travels in a deflate block of its own (BTYPE 00), so every row's
// pixels start a constant distance after the previous row's:
//
//   signature, IHDR, IDAT length and type, zlib header (2 bytes),
//   per row: block header (5: final flag, LEN, NLEN), filter byte 0, pixels,
//   Adler-32 of the rows, IDAT CRC, IEND.
//
// A stored block holds at most 65,535 bytes, so a row holds at most 16,383
// RGBA or 21,844 RGB pixels.
//
// Memory: the bytes of the last StoredPng to be destroyed are kept for the
// next one when they are no more than a 12-megapixel photo needs
// (kKeptPngBytesLimit), so that photo after photo reuses pages that are
// already mapped; larger ones are released when their StoredPng goes. At
// most one buffer is kept.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace pixlatch {

// Bytes per pixel; PNG colour type 2 (RGB) or 6 (RGBA), 8 bits per sample.
enum class PngPixels : std::uint8_t { rgb = 3, rgba = 4 };

// The size of the whole file for `width` × `height` pixels.
constexpr std::size_t stored_png_size(std::uint32_t width, std::uint32_t height, PngPixels pixels) {
  // Signature, IHDR, IDAT length and type, zlib header, Adler-32, IDAT CRC, IEND.
  constexpr std::size_t kFixed = 8 + 25 + 8 + 2 + 4 + 4 + 12;
  return kFixed + std::size_t{height} * (5 + 1 + std::size_t{width} * static_cast<std::size_t>(pixels));
}

// What a 12-megapixel photo (4032 × 3024, either way up) needs as RGB.
inline constexpr std::size_t kKeptPngBytesLimit = stored_png_size(3024, 4032, PngPixels::rgb);

class StoredPng {
 public:
  // A file for `width` × `height` pixels whose rows are not yet filled;
  // reuses the kept buffer when it is large enough (and releases it, before
  // mapping a new one, when it is not). Fails for an empty image, a row too
  // long for a stored block, image data over PNG's chunk limit of 2 GiB, or
  // when memory runs out. Any thread.
  static Result<StoredPng> allocate(std::uint32_t width, std::uint32_t height, PngPixels pixels);

  StoredPng(StoredPng&& other) noexcept = default;
  StoredPng& operator=(StoredPng&& other) noexcept;
  ~StoredPng();

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  PngPixels pixels() const { return pixels_; }

  // Where row `y`'s pixels begin; the next row's begin row_pitch() later.
  std::uint8_t* row(std::uint32_t y) { return data_.get() + kFirstRowOffset + std::size_t{y} * row_pitch(); }
  const std::uint8_t* row(std::uint32_t y) const {
    return data_.get() + kFirstRowOffset + std::size_t{y} * row_pitch();
  }
  std::size_t row_pitch() const { return row_bytes() + 6; }

  // Writes every byte around the rows: headers, block headers, filter
  // bytes and checksums. Call once the rows hold their pixels; until then
  // bytes() is not a PNG. About 4 ms for 36 MB.
  void finish();

  // The whole file.
  ByteView bytes() const { return {data_.get(), size_}; }

 private:
  // Signature, IHDR, IDAT length and type, zlib header, first block header
  // and filter byte.
  static constexpr std::size_t kFirstRowOffset = 8 + 25 + 8 + 2 + 5 + 1;

  StoredPng(std::unique_ptr<std::uint8_t[]> data, std::size_t capacity, std::uint32_t width, std::uint32_t height,
            PngPixels pixels);
  std::size_t row_bytes() const { return std::size_t{width_} * static_cast<std::size_t>(pixels_); }
  void give_back_buffer();

  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;  // of data_, at least size_
  std::size_t size_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  PngPixels pixels_ = PngPixels::rgb;
};

// The image `rgba` (width × height pixels of four bytes, rows without gaps)
// as a finished stored PNG: RGB when every pixel is opaque, RGBA otherwise.
Result<StoredPng> stored_png_from_rgba(std::uint32_t width, std::uint32_t height, ByteView rgba);

// The capacity of the buffer kept for the next StoredPng (0: none).
std::size_t kept_png_buffer_bytes();

}  // namespace pixlatch
