#include "platform/clipboard.hpp"

#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <string>
#include <utility>

#include "platform/main_thread.hpp"

namespace pixlatch::platform {
namespace {

// GTK's own gtk_clipboard_set_image encodes a fresh PNG on the main thread
// for every paste request, over a second for a 12-megapixel photo. We offer
// a PNG that is finished before the hand-over and serve its bytes as they
// are: stored, not compressed, since any real compression costs several
// times the JPEG decode while a stored PNG pastes just as well.

constexpr char kPngTarget[] = "image/png";

// What the clipboard offers while we own it; GTK frees it through drop_offer
// when something else takes the clipboard or a later write replaces it.
struct PngOffer {
  StoredPng png;
};

void serve_offer(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const ByteView png = static_cast<const PngOffer*>(data)->png.bytes();
  gtk_selection_data_set(selection, gdk_atom_intern_static_string(kPngTarget), 8, png.data(),
                         static_cast<gint>(png.size()));
}

void drop_offer(GtkClipboard*, gpointer data) { delete static_cast<PngOffer*>(data); }

Result<void> offer_png(GtkClipboard* clipboard, StoredPng png) {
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

  Result<void> write_png_image(StoredPng png) override {
    // gtk_selection_data_set takes the length as a gint.
    if (png.bytes().size() > static_cast<std::size_t>(G_MAXINT)) return fail("PNG too large for the clipboard");
    Result<void> outcome = success();
    run_on_main_thread([&] { outcome = offer_png(clipboard_, std::move(png)); });
    return outcome;
  }

  Result<void> write_rgba_image(std::uint32_t width, std::uint32_t height, ByteView rgba) override {
    auto png = stored_png_from_rgba(width, height, rgba);
    if (!png) return fail(png.error());
    return write_png_image(std::move(*png));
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
