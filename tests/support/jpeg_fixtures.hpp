#pragma once

// JPEG files made on the spot with TurboJPEG's compressor, and edits of them.

#include <cstddef>
#include <cstdint>

#include "common/bytes.hpp"

namespace pixlatch::test_support {

enum class JpegColour { rgb, grey };

// A `width` × `height` JPEG whose pixels differ along both axes, so a
// rotation or a mirror would show. Quality 90, 4:2:0 for colour.
Bytes make_jpeg(std::uint32_t width, std::uint32_t height, JpegColour colour = JpegColour::rgb);

// Like a phone photo: smooth gradients with sensor-like noise.
Bytes make_photo_jpeg(std::uint32_t width, std::uint32_t height);

// `jpeg` (colour) written again without loss as a progressive JPEG of twelve
// scans: its coefficients, and so its decoded pixels, stay exactly as they
// were. With `restart_interval` > 0 a restart marker follows every that many
// MCUs of each scan.
inline constexpr std::size_t kTwelveScans = 12;
Bytes as_twelve_scan_progressive(const Bytes& jpeg, unsigned restart_interval = 0);

// TurboJPEG's own progressive form of the same pixels as make_jpeg (ten scans
// for colour).
Bytes make_progressive_jpeg(std::uint32_t width, std::uint32_t height);

// A scan bomb: `jpeg` with its scan number `scan` (from 0) followed by
// `copies` more copies of itself. Repeating the twelve-scan form's seventh
// scan (the luma's high AC band, which a smooth image leaves nearly empty)
// gives a file of a few dozen bytes per copy that costs the decoder a pass
// over the whole image per copy.
inline constexpr std::size_t kSparseAcScan = 6;
Bytes with_repeated_scan(const Bytes& jpeg, std::size_t scan, std::size_t copies);

// A scan bomb that hides from a walk of the marker segments: right after the
// first restart marker inside scan number `scan` of `jpeg` (which needs a
// restart interval), the reserved marker 0xFF 0x02 with the length 0xFFFF,
// then `copies` copies of that scan, padded with zeros to the 65,533 bytes
// that the length claims. A walk skips the 64 KB as one segment; the decoder
// finds 0x02 where the next restart marker is due, scans on to the next
// marker and reads every copy.
inline constexpr std::size_t kReservedSegmentPayload = 0xFFFF - 2;
Bytes with_scans_behind_reserved_marker(const Bytes& jpeg, std::size_t scan, std::size_t copies);

// A smooth colour gradient without noise, whose high-frequency bands are
// empty.
Bytes make_smooth_jpeg(std::uint32_t width, std::uint32_t height);

// Rewrites the frame size in the start-of-frame header (the pixel data stay
// as they are), to make a header that claims a size that was never encoded.
void set_frame_size(Bytes& jpeg, std::uint16_t width, std::uint16_t height);

// `jpeg` with an EXIF segment right after its start marker that carries
// only the orientation tag.
Bytes with_exif_orientation(const Bytes& jpeg, std::uint16_t orientation);

// `jpeg` with an EXIF segment right after its start marker that carries
// `thumbnail` (a whole JPEG file) as its thumbnail, as cameras write it.
Bytes with_exif_thumbnail(const Bytes& jpeg, const Bytes& thumbnail);

}  // namespace pixlatch::test_support
