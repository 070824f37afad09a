#pragma once

// Counting the scans of a JPEG before it is decoded.

#include <cstddef>

#include "common/bytes.hpp"

namespace pixlatch::autopaste {

// An upper bound of the number of scans that the decoder can read from
// `jpeg`: every 0xFF 0xDA pair anywhere in the bytes. Each scan that the
// decoder reads starts with such a pair, and 0xFF 0xDA cannot stand inside
// entropy-coded data (a 0xFF there is followed by a stuffed 0x00), so no
// layout can hide a scan from this count. A walk of the marker segments
// could be steered: the decoder does not skip a length after a marker it
// meets where a restart marker is due, but scans on to the next marker,
// and reads every scan behind it. Pairs inside metadata (an EXIF thumbnail's
// scans) count too; a real photo stays far below any limit that this count
// is held against. Gives 0 for bytes that do not start with a start-of-image
// marker, which the decoder refuses.
//
// Any bytes; one pass over them (about a millisecond for a 12 MB frame).
std::size_t count_jpeg_scans(ByteView jpeg);

}  // namespace pixlatch::autopaste
