/*
 * Encodes text with libqrencode and writes the result as SVG by appending strings. The module size
 * in whole pixels is settled first and scales every coordinate, so one view-box unit is one pixel.
 * A smart pointer owns the encoder's result and frees it on each return.
 */
#include "app/qr_svg.hpp"

#include <qrencode.h>

#include <limits>
#include <memory>

namespace pixlatch::app {
namespace {

constexpr int kQuietZone = 4;
constexpr int kMinimumPixels = 196;

struct QrcodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::string render_qr_svg(std::string_view text) {
  // The encoder takes an int length, so a longer text must not reach the cast.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  // Version 0 lets the encoder pick the smallest version that holds the data.
  std::unique_ptr<QRcode, QrcodeFree> code(QRcode_encodeData(
      static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
  if (!code) return {};

  const int modules = code->width;
  const int span = modules + 2 * kQuietZone;
  // Division rounded up: 37 modules give span 45 and s = 240 / 45 = 5, so 225 pixels; 4 would give
  // only 180.
  const int s = (kMinimumPixels + span - 1) / span;
  const std::string w = std::to_string(s * span);
  const std::string side = std::to_string(s);
  // Three relative sides from a module's top-left corner, with z closing the fourth; s = 5 gives
  // h5v5h-5z.
  const std::string rect_tail = "h" + side + "v" + side + "h-" + side + "z";

  std::string svg;
  svg.reserve(320 + static_cast<std::size_t>(modules) * static_cast<std::size_t>(modules) * 8);
  svg += "<?xml version=\"1.0\" standalone=\"yes\"?>";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + w + "\" height=\"" + w +
         "\" viewBox=\"0 0 " + w + " " + w + "\" shape-rendering=\"crispEdges\">";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" + w + "\" fill=\"#ffffff\"/>";
  svg += "<path fill=\"#09090b\" d=\"";
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      // Bit 0 of each module byte is its colour; the other bits describe its role.
      if ((code->data[y * modules + x] & 1) == 0) continue;
      svg += 'M';
      svg += std::to_string((x + kQuietZone) * s);
      svg += ' ';
      svg += std::to_string((y + kQuietZone) * s);
      svg += rect_tail;
    }
  }
  svg += "\"/></svg>";
  return svg;
}

}  // namespace pixlatch::app
