#pragma once

// JPEG files made on the spot with TurboJPEG's compressor, and edits of them.

#include <cstdint>

#include "common/bytes.hpp"

namespace pixlatch::test_support {

enum class JpegColour { rgb, grey };

// A `width` × `height` JPEG whose pixels differ along both axes, so a
// rotation or a mirror would show. Quality 90, 4:2:0 for colour.
Bytes make_jpeg(std::uint32_t width, std::uint32_t height, JpegColour colour = JpegColour::rgb);

// Like a phone photo: smooth gradients with sensor-like noise.
Bytes make_photo_jpeg(std::uint32_t width, std::uint32_t height);

// Rewrites the frame size in the start-of-frame header (the pixel data stay
// as they are), to make a header that claims a size that was never encoded.
void set_frame_size(Bytes& jpeg, std::uint16_t width, std::uint16_t height);

// `jpeg` with an EXIF segment right after its start marker that carries
// only the orientation tag.
Bytes with_exif_orientation(const Bytes& jpeg, std::uint16_t orientation);

}  // namespace pixlatch::test_support
