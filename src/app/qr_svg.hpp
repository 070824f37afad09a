#pragma once

// The pairing URL's QR code as an SVG document for the page.

#include <string>
#include <string_view>

namespace pixlatch::app {

// A level-M QR code of `text`'s bytes in the smallest version that holds
// them, drawn with a 4-module quiet zone and square modules of the smallest
// whole size s with s × (modules + 8) >= 196 pixels: one white rect and one
// path with an s × s square per dark module. The empty text when the bytes do
// not fit into version 40 (more than 2331) or cannot be encoded. Pure; about
// 0.1 ms for a pairing URL. Any thread.
std::string render_qr_svg(std::string_view text);

}  // namespace pixlatch::app
