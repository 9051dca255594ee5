#pragma once
// The page's colour-scheme condition follows the desktop: WebKitGTK on GTK3 reads only
// GtkSettings' prefer-dark flag, so this keeps that flag in step with what the desktop reports.
// Where the desktop portal runs, its org.freedesktop.appearance color-scheme is what every
// desktop (GNOME, KDE Plasma, Xfce...) publishes; without one, GNOME's "color-scheme" key, which
// the colour-mode store writes on every desktop that has it.

#include <gio/gio.h>

#include <functional>
#include <optional>

#include "platform/linux/gobject.hpp"

namespace dusklight::platform::linux_backend {

class ColourSchemeFollower {
 public:
  ColourSchemeFollower();
  ~ColourSchemeFollower();
  ColourSchemeFollower(const ColourSchemeFollower&) = delete;
  ColourSchemeFollower& operator=(const ColourSchemeFollower&) = delete;
  ColourSchemeFollower(ColourSchemeFollower&&) = delete;
  ColourSchemeFollower& operator=(ColourSchemeFollower&&) = delete;

  // Called with the new scheme (true: dark) each time the followed value changes.
  void on_change(std::function<void(bool dark)> handler) { on_change_ = std::move(handler); }

 private:
  static void on_key_changed(GSettings* settings, gchar* key, gpointer self);
  static void on_portal_appeared(GDBusConnection* bus, const gchar* name, const gchar* owner, gpointer self);
  static void on_portal_vanished(GDBusConnection* bus, const gchar* name, gpointer self);
  static void on_portal_read(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_setting_changed(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
                                 const gchar* signal, GVariant* parameters, gpointer self);

  void apply_key();
  void apply_portal(GVariant* value);
  void publish(bool dark);
  void stop_following_portal();

  GObjectPtr<GSettings> settings_;
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<GCancellable> reading_;
  guint watch_ = 0;
  guint subscription_ = 0;
  // Set once the portal has answered with a colour scheme; until then, or when it goes away,
  // GNOME's key leads.
  bool portal_leads_ = false;
  std::optional<bool> dark_;
  std::function<void(bool dark)> on_change_;
};

}  // namespace dusklight::platform::linux_backend
