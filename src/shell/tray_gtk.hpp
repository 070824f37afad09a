#pragma once

// Internal to the shell's GTK backend: a tray icon (GtkStatusIcon) with its
// menu. Main thread only.

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/tray.hpp"

namespace pixlatch::shell::detail {

class TrayIcon {
 public:
  static Result<std::unique_ptr<TrayIcon>> create(TrayIconSpec spec);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Whether a tray host shows the icon now.
  bool embedded() const;

 private:
  struct ItemBinding {
    TrayIcon* tray;
    std::string id;
  };

  explicit TrayIcon(TrayIconSpec spec);
  void build_menu(const Menu& menu);
  void popup_menu(guint button, guint32 time);
  void report(const GdkEventButton* event);
  void report_start_placement(TrayPlacement placement);

  static gboolean on_button(GtkStatusIcon* icon, GdkEventButton* event, gpointer self);
  static void on_activate(GtkStatusIcon* icon, gpointer self);
  static void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer self);
  static void on_item_activate(GtkMenuItem* item, gpointer binding);
  static void on_embedded_changed(GObject* icon, GParamSpec* property, gpointer self);
  static gboolean on_embed_grace_over(gpointer self);

  TrayIconSpec spec_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;  // owned (sunk) reference; null without a menu
  // Owned as well: GtkMenu drops its reference before it destroys its items,
  // whose shortcut labels still disconnect from the group then.
  GtkAccelGroup* accelerators_ = nullptr;
  std::vector<std::unique_ptr<ItemBinding>> bindings_;
  // The pending end of kTrayEmbedGrace; 0 once the start placement has been
  // reported (or when nobody asked for it).
  guint embed_grace_source_ = 0;
  // What notify::embedded last told, which GTK may repeat without a change.
  TrayPlacement placement_ = TrayPlacement::not_embedded;
};

}  // namespace pixlatch::shell::detail
