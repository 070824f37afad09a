#pragma once

// Counting the scans of a JPEG before it is decoded.

#include <cstddef>

#include "common/bytes.hpp"

namespace pixlatch::autopaste {

// The number of start-of-scan markers in `jpeg`, found by walking its marker
// segments the way the decoder reads them: each segment's length-prefixed
// payload is skipped whole (a thumbnail inside an EXIF segment is not
// counted), and a scan's entropy-coded data runs up to the first marker that
// is neither a stuffed zero (0xFF 0x00) nor a restart marker. Bytes between
// segments are skipped up to the next 0xFF, as the decoder skips them, so no
// scan that the decoder would read is missed. Stops at the end-of-image
// marker or at the end of the bytes; gives 0 for bytes that do not start
// with a start-of-image marker.
//
// Any bytes; one pass over them (about a millisecond for a 12 MB frame).
std::size_t count_jpeg_scans(ByteView jpeg);

}  // namespace pixlatch::autopaste
