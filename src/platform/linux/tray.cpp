// The tray icon on Linux desktops: a StatusNotifierItem of our own on the session bus, with its
// menu served by libdbusmenu-glib. Panels that host such items (KDE Plasma natively, GNOME Shell
// with an AppIndicator/KStatusNotifierItem extension, most others) find it through the
// StatusNotifierWatcher; the item is exported whether or not a watcher exists and registers with
// every watcher that appears.

#include <dbus-glue.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <map>
#include <utility>

#include "platform/linux/gobject.hpp"
#include "platform/tray.hpp"

namespace dusklight::platform {

namespace {

using linux_backend::GErrorPtr;
using linux_backend::GObjectPtr;

constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";

// GVariant strings must be UTF-8; anything else the page or the system gives us is repaired.
std::string valid_utf8(std::string_view text) {
  const linux_backend::GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.get();
}

// dbusmenu labels mark the mnemonic with "_"; a caption is shown as given, so its own underscores
// are doubled.
std::string menu_label(std::string_view caption) {
  std::string label;
  for (const char c : valid_utf8(caption)) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// StatusNotifierItem images are ARGB32 in network byte order.
GVariant* pixmaps_from_rgba(const std::vector<std::uint8_t>& rgba, int size) {
  std::vector<std::uint8_t> argb(rgba.size());
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&builder, "(ii@ay)", size, size, bytes);
  return g_variant_builder_end(&builder);
}

// The tooltip's text goes in the title, which panels show as plain text with its line breaks; the
// description stays empty and the panel shows the item's own icon beside it.
GVariant* tooltip_variant(std::string_view text) {
  const std::string title = valid_utf8(fit_tooltip(text));
  return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), title.c_str(), "");
}

class SniTray final : public Tray {
 public:
  static std::expected<std::unique_ptr<Tray>, std::string> create(TrayOptions options);
  ~SniTray() override;
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  std::expected<void, std::string> set_menu(Menu menu) override;
  std::expected<void, std::string> set_tooltip(std::string tooltip) override;

 private:
  explicit SniTray(TrayOptions options) : options_(std::move(options)) {}
  std::expected<void, std::string> start();

  static gboolean on_activate(DusklightDbusStatusNotifierItem* item, GDBusMethodInvocation* call, gint, gint,
                              gpointer self);
  static gboolean on_secondary_activate(DusklightDbusStatusNotifierItem* item, GDBusMethodInvocation* call, gint, gint,
                                        gpointer self);
  static gboolean on_context_menu(DusklightDbusStatusNotifierItem* item, GDBusMethodInvocation* call, gint, gint,
                                  gpointer self);
  static gboolean on_scroll(DusklightDbusStatusNotifierItem* item, GDBusMethodInvocation* call, gint, const gchar*,
                            gpointer self);
  static gboolean on_activation_token(DusklightDbusStatusNotifierItem* item, GDBusMethodInvocation* call,
                                      const gchar* token, gpointer self);
  static void on_item_activated(DbusmenuMenuitem* item, guint timestamp, gpointer self);
  static void on_watcher_appeared(GDBusConnection* bus, const gchar* name, const gchar* owner, gpointer self);
  static void on_watcher_vanished(GDBusConnection* bus, const gchar* name, gpointer self);
  static void on_registered(GObject* bus, GAsyncResult* result, gpointer self);

  void icon_event(const TrayIconEvent& event);
  // The user's action behind a click: `timestamp` where the panel gave one, and the activation
  // token it handed over just before, which serves one click only.
  Activation activation(std::uint32_t timestamp);

  TrayOptions options_;
  std::string bus_name_;
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<DusklightDbusStatusNotifierItem> item_;
  GObjectPtr<DbusmenuServer> menu_server_;
  GObjectPtr<DbusmenuMenuitem> menu_root_;
  std::map<gint, std::string> menu_ids_;  // dbusmenu's item number -> our identifier
  GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
  guint watch_ = 0;
  bool exported_ = false;
  std::string activation_token_;
};

std::expected<std::unique_ptr<Tray>, std::string> SniTray::create(TrayOptions options) {
  const auto side = static_cast<std::size_t>(options.icon_size);
  if (options.icon_size <= 0 || options.icon_rgba.size() != side * side * 4) {
    return std::unexpected("the tray icon must be a square RGBA image");
  }
  std::unique_ptr<SniTray> tray(new SniTray(std::move(options)));
  if (auto started = tray->start(); !started) return std::unexpected(started.error());
  return tray;
}

std::expected<void, std::string> SniTray::start() {
  GError* raw = nullptr;
  bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (!bus_) return std::unexpected(std::string("cannot reach the session bus: ") + error->message);

  item_.reset(dusklight_dbus_status_notifier_item_skeleton_new());
  DusklightDbusStatusNotifierItem* item = item_.get();
  dusklight_dbus_status_notifier_item_set_category(item, "ApplicationStatus");
  dusklight_dbus_status_notifier_item_set_id(item, valid_utf8(options_.id).c_str());
  dusklight_dbus_status_notifier_item_set_title(item, valid_utf8(options_.title).c_str());
  dusklight_dbus_status_notifier_item_set_status(item, "Active");
  dusklight_dbus_status_notifier_item_set_window_id(item, 0);
  dusklight_dbus_status_notifier_item_set_icon_name(item, "");
  dusklight_dbus_status_notifier_item_set_icon_pixmap(item, pixmaps_from_rgba(options_.icon_rgba, options_.icon_size));
  dusklight_dbus_status_notifier_item_set_overlay_icon_name(item, "");
  dusklight_dbus_status_notifier_item_set_overlay_icon_pixmap(item, no_pixmaps());
  dusklight_dbus_status_notifier_item_set_attention_icon_name(item, "");
  dusklight_dbus_status_notifier_item_set_attention_icon_pixmap(item, no_pixmaps());
  dusklight_dbus_status_notifier_item_set_attention_movie_name(item, "");
  dusklight_dbus_status_notifier_item_set_tool_tip(item, tooltip_variant(options_.tooltip));
  // Not a menu-only item: a primary click activates, the secondary one opens the menu.
  dusklight_dbus_status_notifier_item_set_item_is_menu(item, options_.menu_on_left_click ? TRUE : FALSE);
  dusklight_dbus_status_notifier_item_set_menu(item, menu_path);
  g_signal_connect(item, "handle-activate", G_CALLBACK(on_activate), this);
  g_signal_connect(item, "handle-secondary-activate", G_CALLBACK(on_secondary_activate), this);
  g_signal_connect(item, "handle-context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(item, "handle-scroll", G_CALLBACK(on_scroll), this);
  g_signal_connect(item, "handle-provide-xdg-activation-token", G_CALLBACK(on_activation_token), this);

  menu_server_.reset(dbusmenu_server_new(menu_path));
  if (auto menu = set_menu(std::move(options_.menu)); !menu) return menu;

  if (g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(item), bus_.get(), item_path, &raw) == FALSE) {
    error.reset(raw);
    return std::unexpected(std::string("cannot export the tray icon: ") + error->message);
  }
  exported_ = true;

  // The item's own well-known name, the form every watcher accepts.
  static int items_made = 0;
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++items_made);
  GVariant* reply =
      g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", bus_name_.c_str(), 4U /* do not queue */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
  if (reply == nullptr) {
    error.reset(raw);
    return std::unexpected("cannot name the tray icon " + bus_name_ + ": " + error->message);
  }
  g_variant_unref(reply);

  watch_ = g_bus_watch_name_on_connection(bus_.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                          on_watcher_vanished, this, nullptr);
  return {};
}

SniTray::~SniTray() {
  g_cancellable_cancel(cancellable_.get());
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (item_) {
    g_signal_handlers_disconnect_by_data(item_.get(), this);
    if (exported_) g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(item_.get()));
  }
  if (menu_root_) {
    for (GList* child = dbusmenu_menuitem_get_children(menu_root_.get()); child != nullptr; child = child->next) {
      g_signal_handlers_disconnect_by_data(child->data, this);
    }
  }
  if (bus_ && !bus_name_.empty()) {
    g_dbus_connection_call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
  }
}

std::expected<void, std::string> SniTray::set_menu(Menu menu) {
  GObjectPtr<DbusmenuMenuitem> root(dbusmenu_menuitem_new());
  std::map<gint, std::string> ids;
  for (const auto& entry : menu.entries) {
    GObjectPtr<DbusmenuMenuitem> row(dbusmenu_menuitem_new());
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      dbusmenu_menuitem_property_set(row.get(), DBUSMENU_MENUITEM_PROP_LABEL, menu_label(item->caption).c_str());
      dbusmenu_menuitem_property_set_bool(row.get(), DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
      dbusmenu_menuitem_property_set_bool(row.get(), DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
      ids[dbusmenu_menuitem_get_id(row.get())] = item->id;
      g_signal_connect(row.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), this);
    } else {
      dbusmenu_menuitem_property_set(row.get(), DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    }
    if (dbusmenu_menuitem_child_append(root.get(), row.get()) == FALSE) {
      return std::unexpected("cannot add a row to the tray menu");
    }
  }
  // The old rows no longer report choices, even if a panel still holds on to them.
  if (menu_root_) {
    for (GList* child = dbusmenu_menuitem_get_children(menu_root_.get()); child != nullptr; child = child->next) {
      g_signal_handlers_disconnect_by_data(child->data, this);
    }
  }
  dbusmenu_server_set_root(menu_server_.get(), root.get());
  menu_root_ = std::move(root);
  menu_ids_ = std::move(ids);
  return {};
}

std::expected<void, std::string> SniTray::set_tooltip(std::string tooltip) {
  dusklight_dbus_status_notifier_item_set_tool_tip(item_.get(), tooltip_variant(tooltip));
  dusklight_dbus_status_notifier_item_emit_new_tool_tip(item_.get());
  return {};
}

Activation SniTray::activation(std::uint32_t timestamp) {
  return {.timestamp = timestamp, .token = std::exchange(activation_token_, std::string())};
}

void SniTray::icon_event(const TrayIconEvent& event) {
  // Nothing may be thrown through GLib.
  try {
    if (options_.on_icon_event) options_.on_icon_event(*this, event);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tray icon event handler failed: %s\n", e.what());
  }
}

// Panels call Activate for the primary click (or double click, as they see fit): the gesture
// that stands for "open the program", which is what a left double click does here. The call
// carries no time of the click.
gboolean SniTray::on_activate(DusklightDbusStatusNotifierItem* item, GDBusMethodInvocation* call, gint, gint,
                              gpointer self) {
  dusklight_dbus_status_notifier_item_complete_activate(item, call);
  auto& tray = *static_cast<SniTray*>(self);
  tray.icon_event({TrayEventKind::double_click, MouseButton::left, tray.activation(0)});
  return TRUE;
}

gboolean SniTray::on_secondary_activate(DusklightDbusStatusNotifierItem* item, GDBusMethodInvocation* call, gint, gint,
                                        gpointer self) {
  dusklight_dbus_status_notifier_item_complete_secondary_activate(item, call);
  auto& tray = *static_cast<SniTray*>(self);
  tray.icon_event({TrayEventKind::click, MouseButton::middle, tray.activation(0)});
  return TRUE;
}

gboolean SniTray::on_activation_token(DusklightDbusStatusNotifierItem* item, GDBusMethodInvocation* call,
                                      const gchar* token, gpointer self) {
  dusklight_dbus_status_notifier_item_complete_provide_xdg_activation_token(item, call);
  static_cast<SniTray*>(self)->activation_token_ = token != nullptr ? token : "";
  return TRUE;
}

// Panels show the menu themselves from the Menu property; a call here is only the click.
gboolean SniTray::on_context_menu(DusklightDbusStatusNotifierItem* item, GDBusMethodInvocation* call, gint, gint,
                                  gpointer self) {
  dusklight_dbus_status_notifier_item_complete_context_menu(item, call);
  auto& tray = *static_cast<SniTray*>(self);
  tray.icon_event({TrayEventKind::click, MouseButton::right, tray.activation(0)});
  return TRUE;
}

gboolean SniTray::on_scroll(DusklightDbusStatusNotifierItem* item, GDBusMethodInvocation* call, gint, const gchar*,
                            gpointer) {
  dusklight_dbus_status_notifier_item_complete_scroll(item, call);
  return TRUE;
}

// The menu's Event call carries the time of the click on the panel's display (0 from panels that
// do not say).
void SniTray::on_item_activated(DbusmenuMenuitem* item, guint timestamp, gpointer self) {
  auto& tray = *static_cast<SniTray*>(self);
  const auto found = tray.menu_ids_.find(dbusmenu_menuitem_get_id(item));
  if (found == tray.menu_ids_.end() || !tray.options_.on_menu) return;
  const std::string id = found->second;  // the handler may replace the menu
  try {
    tray.options_.on_menu(id, tray.activation(timestamp));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tray menu handler failed: %s\n", e.what());
  }
}

void SniTray::on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer self) {
  auto& tray = *static_cast<SniTray*>(self);
  g_dbus_connection_call(bus, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", tray.bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         tray.cancellable_.get(), on_registered, self);
}

void SniTray::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer) {
  std::fputs(
      "No StatusNotifierWatcher on the session bus: the tray icon shows once a panel that hosts "
      "StatusNotifierItems starts\n",
      stderr);
}

void SniTray::on_registered(GObject* bus, GAsyncResult* result, gpointer) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw);
  const GErrorPtr error(raw);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return;
  }
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the tray is gone
  std::fprintf(stderr, "Failed to register the tray icon with the StatusNotifierWatcher: %s\n", error->message);
}

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> make_tray(TrayOptions options) {
  return SniTray::create(std::move(options));
}

}  // namespace dusklight::platform
