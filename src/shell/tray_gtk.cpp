#include "shell/tray_gtk.hpp"

#include <utility>

#include "common/text.hpp"

// GtkStatusIcon and gtk_menu_popup are deprecated in GTK 3 but remain the only
// way to reach an XEmbed system tray without extra libraries.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace pixlatch::shell::detail {
namespace {

// g_bytes_new copies the pixels and the pixbuf keeps its own reference to that copy, so neither
// depends on `image` later. Rows are tight: a width of 32 gives a stride of 128 bytes.
GdkPixbuf* pixbuf_from(const Image& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

// Checks come before construction, since the constructor has no way to report a failure. The byte
// count matters most: GDK reads the pixels by width and height.
Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TrayIconSpec spec) {
  const Image& image = spec.image;
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    return fail("tray icon image is empty or malformed");
  }
  if (!is_valid_utf8(spec.tooltip)) return fail("tray icon tooltip is not valid UTF-8");
  if (!is_valid_utf8(spec.title)) return fail("tray icon title is not valid UTF-8");
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(spec)));
}

TrayIcon::TrayIcon(TrayIconSpec spec) : spec_(std::move(spec)) {
  GdkPixbuf* pixbuf = pixbuf_from(spec_.image);
  icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  gtk_status_icon_set_tooltip_text(icon_, spec_.tooltip.c_str());
  if (!spec_.title.empty()) gtk_status_icon_set_title(icon_, spec_.title.c_str());
  if (spec_.menu) build_menu(*spec_.menu);
  g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(icon_, "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup_menu), this);
  g_signal_connect(icon_, "notify::embedded", G_CALLBACK(on_embedded_changed), this);
  if (spec_.on_start_placement) {
    embed_grace_source_ =
        g_timeout_add(static_cast<guint>(kTrayEmbedGrace.count()), on_embed_grace_over, this);
  }
  gtk_status_icon_set_visible(icon_, TRUE);
}

TrayIcon::~TrayIcon() {
  if (embed_grace_source_ != 0) g_source_remove(embed_grace_source_);
  g_signal_handlers_disconnect_by_data(icon_, this);
  gtk_status_icon_set_visible(icon_, FALSE);
  g_object_unref(icon_);
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  if (accelerators_ != nullptr) g_object_unref(accelerators_);
}

bool TrayIcon::embedded() const { return gtk_status_icon_is_embedded(icon_) != FALSE; }

void TrayIcon::build_menu(const Menu& menu) {
  menu_ = gtk_menu_new();
  // A new widget's reference is floating; sinking it makes this object an owner, which the
  // destructor's unref pairs with.
  g_object_ref_sink(menu_);
  for (const MenuEntry& entry : menu.entries) {
    const auto* item = std::get_if<MenuItem>(&entry);
    if (item == nullptr) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* widget = gtk_menu_item_new_with_label(item->text.c_str());
    gtk_widget_set_sensitive(widget, item->enabled ? TRUE : FALSE);
    if (!item->shortcut.empty()) {
      guint key = 0;
      GdkModifierType modifiers{};
      gtk_accelerator_parse(item->shortcut.c_str(), &key, &modifiers);
      // One group serves the whole menu and is created at the first shortcut, so a menu without
      // shortcuts has none.
      if (accelerators_ == nullptr) {
        accelerators_ = gtk_accel_group_new();
        gtk_menu_set_accel_group(GTK_MENU(menu_), accelerators_);
      }
      gtk_widget_add_accelerator(widget, "activate", accelerators_, key, modifiers, GTK_ACCEL_VISIBLE);
    }
    // Each binding has its own heap allocation, because GTK keeps the pointer and a growing vector
    // would move elements stored in place.
    auto& binding = bindings_.emplace_back(std::make_unique<ItemBinding>(ItemBinding{this, item->id}));
    g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), binding.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
  }
  gtk_widget_show_all(menu_);
}

void TrayIcon::popup_menu(guint button, guint32 time) {
  if (menu_ == nullptr) return;
  // The icon is passed as data for the position function, which places the menu beside it.
  gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon_, button, time);
}

void TrayIcon::report(const GdkEventButton* event) {
  if (!spec_.on_event) return;
  TrayEvent reported;
  switch (event->button) {
    case 1: reported.button = MouseButton::left; break;
    case 2: reported.button = MouseButton::middle; break;
    case 3: reported.button = MouseButton::right; break;
    // Other buttons, such as the side buttons of a mouse, are not reported.
    default: return;
  }
  // GDK sends a double click as press, release, press, double press, release, so the hook sees two
  // ordinary presses before the double_click.
  switch (event->type) {
    case GDK_BUTTON_PRESS:
      reported.kind = TrayEventKind::click;
      reported.state = ButtonState::pressed;
      break;
    case GDK_2BUTTON_PRESS:
      reported.kind = TrayEventKind::double_click;
      reported.state = ButtonState::pressed;
      break;
    case GDK_BUTTON_RELEASE:
      reported.kind = TrayEventKind::click;
      reported.state = ButtonState::released;
      break;
    // A triple press ends here; the ordinary press that came with it has been reported already.
    default: return;
  }
  spec_.on_event(reported);
}

void TrayIcon::report_start_placement(TrayPlacement placement) {
  if (embed_grace_source_ == 0) return;
  g_source_remove(embed_grace_source_);
  embed_grace_source_ = 0;
  spec_.on_start_placement(placement);
}

gboolean TrayIcon::on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  static_cast<TrayIcon*>(self)->report(event);
  // Not handled: GTK goes on to emit "activate" and "popup-menu".
  return FALSE;
}

void TrayIcon::on_activate(GtkStatusIcon*, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  // This signal carries no button or time, so the left button's number and the time of the current
  // event stand in for them.
  if (tray->spec_.left_click_menu == LeftClickMenu::opens) tray->popup_menu(1, gtk_get_current_event_time());
}

void TrayIcon::on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer self) {
  static_cast<TrayIcon*>(self)->popup_menu(button, time);
}

// A signal handler gets a single data pointer, so the binding joins the tray with the item's
// identifier.
void TrayIcon::on_item_activate(GtkMenuItem*, gpointer binding) {
  auto* bound = static_cast<ItemBinding*>(binding);
  if (bound->tray->spec_.on_menu_item) bound->tray->spec_.on_menu_item(bound->id);
}

void TrayIcon::on_embedded_changed(GObject*, GParamSpec*, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  const TrayPlacement placement = tray->embedded() ? TrayPlacement::embedded : TrayPlacement::not_embedded;
  if (placement == tray->placement_) return;
  tray->placement_ = placement;
  // While the start is pending the icon can only have embedded: it starts
  // out not embedded.
  if (tray->embed_grace_source_ != 0) {
    tray->report_start_placement(placement);
  } else if (tray->spec_.on_placement_change) {
    tray->spec_.on_placement_change(placement);
  }
}

gboolean TrayIcon::on_embed_grace_over(gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  // GLib removes the source as this returns; removing it again would warn.
  tray->embed_grace_source_ = 0;
  tray->placement_ = tray->embedded() ? TrayPlacement::embedded : TrayPlacement::not_embedded;
  tray->spec_.on_start_placement(tray->placement_);
  return G_SOURCE_REMOVE;
}

}  // namespace pixlatch::shell::detail

G_GNUC_END_IGNORE_DEPRECATIONS
