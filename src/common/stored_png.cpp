#include "common/stored_png.hpp"

#include <libdeflate.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

namespace pixlatch {
namespace {

constexpr std::size_t kMaxStoredBlock = 65'535;
constexpr std::size_t kMaxChunkLength = 0x7FFF'FFFF;
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Deflate with a 32 KiB window, no preset dictionary, fastest-level hint;
// 0x7801 is a multiple of 31 as the header check requires.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};
constexpr std::uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

// The IDAT chunk's data: zlib header, one stored block per row, Adler-32.
std::size_t idat_data_length(std::size_t row_bytes, std::uint32_t height) {
  return 2 + std::size_t{height} * (5 + 1 + row_bytes) + 4;
}

std::uint8_t* put_be32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
  return at + 4;
}

// The bytes of the last StoredPng to go, for the next one to fill. Taken and
// given back on any thread (the clipboard drops its image on the main
// thread).
struct KeptBuffer {
  std::mutex mutex;
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t capacity = 0;
};

KeptBuffer& kept() {
  static KeptBuffer buffer;
  return buffer;
}

}  // namespace

Result<StoredPng> StoredPng::allocate(std::uint32_t width, std::uint32_t height, PngPixels pixels) {
  if (width == 0 || height == 0) return fail("empty image");
  const std::size_t row_bytes = std::size_t{width} * static_cast<std::size_t>(pixels);
  if (row_bytes + 1 > kMaxStoredBlock || idat_data_length(row_bytes, height) > kMaxChunkLength) {
    return fail("image of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels is too large for the clipboard");
  }
  const std::size_t size = stored_png_size(width, height, pixels);

  std::unique_ptr<std::uint8_t[]> data;
  std::size_t capacity = 0;
  {
    KeptBuffer& spare = kept();
    std::lock_guard lock(spare.mutex);
    data = std::move(spare.data);
    capacity = std::exchange(spare.capacity, 0);
  }
  if (capacity < size) {
    data.reset();  // too small: released before the new one is mapped, so both never coexist
    try {
      data = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    } catch (const std::bad_alloc&) {
      return fail("out of memory for " + std::to_string(size) + " bytes of PNG");
    }
    capacity = size;
  }
  return StoredPng(std::move(data), capacity, width, height, pixels);
}

StoredPng::StoredPng(std::unique_ptr<std::uint8_t[]> data, std::size_t capacity, std::uint32_t width,
                     std::uint32_t height, PngPixels pixels)
    : data_(std::move(data)),
      capacity_(capacity),
      size_(stored_png_size(width, height, pixels)),
      width_(width),
      height_(height),
      pixels_(pixels) {}

StoredPng& StoredPng::operator=(StoredPng&& other) noexcept {
  if (this != &other) {
    give_back_buffer();
    data_ = std::move(other.data_);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = other.size_;
    width_ = other.width_;
    height_ = other.height_;
    pixels_ = other.pixels_;
  }
  return *this;
}

StoredPng::~StoredPng() { give_back_buffer(); }

void StoredPng::give_back_buffer() {
  if (!data_) return;
  std::unique_ptr<std::uint8_t[]> released;  // freed after the lock is let go
  if (capacity_ > kKeptPngBytesLimit) {
    released = std::move(data_);
  } else {
    KeptBuffer& spare = kept();
    std::lock_guard lock(spare.mutex);
    // Of two, the larger one stays: it serves every photo the smaller does.
    if (spare.capacity < capacity_) {
      released = std::exchange(spare.data, std::move(data_));
      spare.capacity = capacity_;
    } else {
      released = std::move(data_);
    }
  }
  capacity_ = 0;
}

void StoredPng::finish() {
  std::uint8_t* const file = data_.get();
  std::uint8_t* at = file;
  std::memcpy(at, kSignature, sizeof kSignature);
  at += sizeof kSignature;

  std::uint8_t* const ihdr = at;
  at = put_be32(at, 13);
  std::memcpy(at, "IHDR", 4);
  at = put_be32(at + 4, width_);
  at = put_be32(at, height_);
  *at++ = 8;                                  // bits per sample
  *at++ = pixels_ == PngPixels::rgb ? 2 : 6;  // colour type
  *at++ = 0;                                  // deflate
  *at++ = 0;                                  // adaptive filtering (every row says None)
  *at++ = 0;                                  // not interlaced
  at = put_be32(at, libdeflate_crc32(0, ihdr + 4, 4 + 13));

  const std::size_t block = row_bytes() + 1;
  const std::size_t idat_length = idat_data_length(row_bytes(), height_);
  std::uint8_t* const idat = at;
  at = put_be32(at, static_cast<std::uint32_t>(idat_length));
  std::memcpy(at, "IDAT", 4);
  at += 4;
  std::memcpy(at, kZlibHeader, sizeof kZlibHeader);
  at += sizeof kZlibHeader;

  std::uint32_t adler = 1;
  for (std::uint32_t y = 0; y < height_; ++y) {
    at[0] = y + 1 == height_ ? 1 : 0;  // the last block carries the final flag
    at[1] = static_cast<std::uint8_t>(block);
    at[2] = static_cast<std::uint8_t>(block >> 8);
    at[3] = static_cast<std::uint8_t>(~block);
    at[4] = static_cast<std::uint8_t>(~block >> 8);
    at[5] = 0;  // filter type None
    adler = libdeflate_adler32(adler, at + 5, block);
    at += 5 + block;
  }
  at = put_be32(at, adler);
  at = put_be32(at, libdeflate_crc32(0, idat + 4, 4 + idat_length));
  std::memcpy(at, kIend, sizeof kIend);
}

Result<StoredPng> stored_png_from_rgba(std::uint32_t width, std::uint32_t height, ByteView rgba) {
  const std::size_t row_bytes = std::size_t{width} * 4;
  if (width == 0 || height == 0) return fail("empty image");
  if (rgba.size() % row_bytes != 0 || rgba.size() / row_bytes != height) {
    return fail("image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels needs " +
                std::to_string(std::size_t{width} * height * 4) + " bytes, got " + std::to_string(rgba.size()));
  }
  bool opaque = true;
  for (std::size_t alpha = 3; alpha < rgba.size() && opaque; alpha += 4) opaque = rgba[alpha] == 255;

  // Opaque images go as RGB: a quarter smaller for every paste to copy.
  auto png = StoredPng::allocate(width, height, opaque ? PngPixels::rgb : PngPixels::rgba);
  if (!png) return png;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* from = rgba.data() + y * row_bytes;
    std::uint8_t* to = png->row(y);
    if (!opaque) {
      std::memcpy(to, from, row_bytes);
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x, from += 4, to += 3) {
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
    }
  }
  png->finish();
  return png;
}

std::size_t kept_png_buffer_bytes() {
  KeptBuffer& spare = kept();
  std::lock_guard lock(spare.mutex);
  return spare.capacity;
}

}  // namespace pixlatch
