#include "platform/clipboard.hpp"

#include <gtk/gtk.h>
#include <png.h>
#include <X11/Xlib.h>

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "platform/main_thread.hpp"

namespace pixlatch::platform {
namespace {

// --- PNG encoding, on the writing thread --------------------------------
//
// GTK's own gtk_clipboard_set_image encodes a fresh PNG on the main thread
// for every paste request, over a second for a 12-megapixel photo. We encode
// once, before handing over, and serve the bytes as they are. The rows go in
// unfiltered and deflate only stores them: libpng's adaptive filters and any
// real compression cost several times the JPEG decode itself, while a stored
// PNG costs little more than a copy (and pastes just as well).

struct PngSink {
  Bytes* bytes;
  char error[256];
};

void append_png_bytes(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  bool appended = true;
  try {
    sink->bytes->insert(sink->bytes->end(), data, data + size);
  } catch (const std::bad_alloc&) {
    appended = false;
  }
  // Outside the catch block: png_error leaves by longjmp.
  if (!appended) png_error(png, "out of memory");
}

void flush_nothing(png_structp) {}

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->error, sizeof sink->error, "%s", message);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp back into this frame: it holds nothing
// that needs a destructor.
bool write_png_rows(png_structp png, png_infop info, std::uint32_t width, std::uint32_t height,
                    const std::uint8_t* rgba, bool opaque) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_compression_level(png, 0);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_buffer_size(png, 1 << 20);
  png_set_IHDR(png, info, width, height, 8, opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drops the alpha byte of each pixel
  const std::size_t stride = std::size_t{width} * 4;
  for (std::uint32_t row = 0; row < height; ++row) png_write_row(png, rgba + row * stride);
  png_write_end(png, info);
  return true;
}

bool is_opaque(ByteView rgba) {
  for (std::size_t alpha = 3; alpha < rgba.size(); alpha += 4) {
    if (rgba[alpha] != 255) return false;
  }
  return true;
}

// The buffer of the offer that the last write replaced, kept for the next
// encode: its pages are already mapped, which saves the next photo tens of
// milliseconds of page faults and the main thread the unmapping.
std::mutex spare_mutex;
Bytes spare_buffer;

Bytes take_spare_buffer() {
  std::lock_guard lock(spare_mutex);
  Bytes buffer = std::move(spare_buffer);
  spare_buffer = Bytes();
  buffer.clear();
  return buffer;
}

void keep_spare_buffer(Bytes buffer) {
  std::lock_guard lock(spare_mutex);
  if (buffer.capacity() > spare_buffer.capacity()) std::swap(spare_buffer, buffer);
}

// Photos are opaque: written as RGB they are a quarter smaller, which each
// paste pays for on the main thread (GTK copies the bytes for every request).
Result<Bytes> encode_png(std::uint32_t width, std::uint32_t height, ByteView rgba) {
  const bool opaque = is_opaque(rgba);
  // Filter byte plus pixels per row, then a little for deflate's stored-block
  // headers and the chunk framing: the vector never has to move.
  const std::size_t raw_size = std::size_t{height} * (std::size_t{width} * (opaque ? 3 : 4) + 1);
  if (raw_size > INT_MAX / 2) return fail("image too large for the clipboard");
  Bytes bytes = take_spare_buffer();
  try {
    bytes.reserve(raw_size + raw_size / 1024 + 4096);
  } catch (const std::bad_alloc&) {
    return fail("out of memory for the PNG bytes");
  }
  PngSink sink{&bytes, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
  if (png == nullptr) return fail("cannot set up the PNG encoder");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return fail("cannot set up the PNG encoder");
  }
  png_set_write_fn(png, &sink, append_png_bytes, flush_nothing);
  const bool written = write_png_rows(png, info, width, height, rgba.data(), opaque);
  png_destroy_write_struct(&png, &info);
  if (!written) return fail(std::string("PNG encoding failed: ") + sink.error);
  return bytes;
}

// --- Serving the bytes, on the main thread ------------------------------

constexpr char kPngTarget[] = "image/png";

// What the clipboard offers while we own it; GTK frees it through drop_offer
// when something else takes the clipboard or a later write replaces it.
struct PngOffer {
  Bytes png;
};

void serve_offer(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* offer = static_cast<const PngOffer*>(data);
  gtk_selection_data_set(selection, gdk_atom_intern_static_string(kPngTarget), 8, offer->png.data(),
                         static_cast<gint>(offer->png.size()));
}

void drop_offer(GtkClipboard*, gpointer data) {
  auto* offer = static_cast<PngOffer*>(data);
  keep_spare_buffer(std::move(offer->png));
  delete offer;
}

Result<void> offer_png(GtkClipboard* clipboard, Bytes png) {
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>(kPngTarget), 0, 0}};
  auto* offer = new PngOffer{std::move(png)};
  if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), serve_offer, drop_offer, offer)) {
    delete offer;  // GTK took nothing
    return fail("cannot take ownership of the clipboard");
  }
  return success();
}

std::string cannot_open_display_text() {
  const char* name = XDisplayName(nullptr);
  if (name == nullptr || *name == '\0') return "cannot open display: DISPLAY is not set";
  return std::string("cannot open display: ") + name;
}

class GtkClipboardConnection final : public ClipboardConnection {
 public:
  explicit GtkClipboardConnection(GtkClipboard* clipboard) : clipboard_(clipboard) {}

  Result<void> write_rgba_image(std::uint32_t width, std::uint32_t height, ByteView rgba) override {
    if (width == 0 || height == 0) return fail("empty image");
    const std::size_t row_bytes = std::size_t{width} * 4;
    if (rgba.size() % row_bytes != 0 || rgba.size() / row_bytes != height) {
      return fail("image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels needs " +
                  std::to_string(std::size_t{width} * height * 4) + " bytes, got " + std::to_string(rgba.size()));
    }
    auto png = encode_png(width, height, rgba);
    if (!png) return fail(png.error());
    Result<void> outcome = success();
    run_on_main_thread([&] { outcome = offer_png(clipboard_, std::move(*png)); });
    return outcome;
  }

 private:
  GtkClipboard* clipboard_;  // owned by its display, which lives as long as GTK
};

class GtkClipboardWriter final : public ClipboardWriter {
 public:
  Result<std::unique_ptr<ClipboardConnection>> open() override {
    GtkClipboard* clipboard = nullptr;
    run_on_main_thread([&] {
      if (GdkDisplay* display = gdk_display_get_default()) {
        clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
      }
    });
    if (clipboard == nullptr) return fail(cannot_open_display_text());
    return std::unique_ptr<ClipboardConnection>(std::make_unique<GtkClipboardConnection>(clipboard));
  }
};

}  // namespace

ClipboardWriter& system_clipboard_writer() {
  static GtkClipboardWriter writer;
  return writer;
}

}  // namespace pixlatch::platform
