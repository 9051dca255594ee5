#include "platform/linux/colour_scheme_follower.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <exception>

#include "platform/linux/colour_mode_desktop.hpp"

namespace dusklight::platform::linux_backend {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* scheme_key = "color-scheme";
// The portal's answer: 0 no preference, 1 prefer dark, 2 prefer light.
constexpr guint32 portal_prefers_dark = 1;
constexpr int portal_timeout_ms = 5000;

void set_prefer_dark(bool dark) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

}  // namespace

ColourSchemeFollower::ColourSchemeFollower() {
  if (const SchemaPtr schema = find_schema(gnome_interface);
      schema && g_settings_schema_has_key(schema.get(), scheme_key)) {
    settings_.reset(g_settings_new_full(schema.get(), nullptr, nullptr));
  }
  if (settings_) {
    g_signal_connect(settings_.get(), "changed::color-scheme", G_CALLBACK(on_key_changed), this);
    apply_key();
  }

  // The portal is watched, not started: a desktop that runs one has it running, and a change of
  // its answer arrives as a signal.
  bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus_) return;
  watch_ = g_bus_watch_name_on_connection(bus_.get(), portal_name, G_BUS_NAME_WATCHER_FLAGS_NONE, on_portal_appeared,
                                          on_portal_vanished, this, nullptr);
}

ColourSchemeFollower::~ColourSchemeFollower() {
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  stop_following_portal();
  if (settings_) g_signal_handlers_disconnect_by_data(settings_.get(), this);
}

void ColourSchemeFollower::on_key_changed(GSettings*, gchar*, gpointer self) {
  auto& follower = *static_cast<ColourSchemeFollower*>(self);
  if (!follower.portal_leads_) follower.apply_key();
}

void ColourSchemeFollower::apply_key() {
  if (!settings_) return;
  const GCharPtr scheme(g_settings_get_string(settings_.get(), scheme_key));
  publish(g_strcmp0(scheme.get(), "prefer-dark") == 0);
}

void ColourSchemeFollower::on_portal_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer self) {
  auto& follower = *static_cast<ColourSchemeFollower*>(self);
  follower.stop_following_portal();
  // Subscribed before the first read, so no change falls between the two.
  follower.subscription_ =
      g_dbus_connection_signal_subscribe(bus, owner, settings_interface, "SettingChanged", portal_path, appearance,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, self, nullptr);
  follower.reading_.reset(g_cancellable_new());
  // Read, not ReadOne: every portal version has it (its answer is wrapped once more).
  g_dbus_connection_call(bus, owner, portal_path, settings_interface, "Read",
                         g_variant_new("(ss)", appearance, scheme_key), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, portal_timeout_ms, follower.reading_.get(), on_portal_read,
                         self);
}

void ColourSchemeFollower::on_portal_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto& follower = *static_cast<ColourSchemeFollower*>(self);
  const bool led = follower.portal_leads_;
  follower.stop_following_portal();
  if (led) follower.apply_key();
}

void ColourSchemeFollower::on_portal_read(GObject* bus, GAsyncResult* result, gpointer self) {
  GError* raw = nullptr;
  const GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw));
  const GErrorPtr error(raw);
  // A cancelled read belongs to a follower, or a portal, that is gone.
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  // A portal whose back ends publish no colour scheme leaves GNOME's key in charge.
  if (!reply) return;
  GVariant* raw_value = nullptr;
  g_variant_get(reply.get(), "(v)", &raw_value);
  const GVariantPtr value(raw_value);
  static_cast<ColourSchemeFollower*>(self)->apply_portal(value.get());
}

void ColourSchemeFollower::on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                              GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* group = nullptr;
  const gchar* key = nullptr;
  GVariant* raw_value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &group, &key, &raw_value);
  const GVariantPtr value(raw_value);
  if (g_strcmp0(group, appearance) != 0 || g_strcmp0(key, scheme_key) != 0) return;
  static_cast<ColourSchemeFollower*>(self)->apply_portal(value.get());
}

void ColourSchemeFollower::apply_portal(GVariant* value) {
  // Older portals wrap the value in further variants.
  GVariantPtr inner(g_variant_ref(value));
  while (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT)) inner.reset(g_variant_get_variant(inner.get()));
  if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) return;
  portal_leads_ = true;
  publish(g_variant_get_uint32(inner.get()) == portal_prefers_dark);
}

void ColourSchemeFollower::publish(bool dark) {
  set_prefer_dark(dark);
  if (dark_ == dark) return;
  dark_ = dark;
  // Called from GLib's callbacks, which no exception may cross.
  try {
    if (on_change_) on_change_(dark);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "telling of the colour scheme failed: %s\n", e.what());
  }
}

void ColourSchemeFollower::stop_following_portal() {
  if (reading_) g_cancellable_cancel(reading_.get());
  reading_.reset();
  if (subscription_ != 0 && bus_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  subscription_ = 0;
  portal_leads_ = false;
}

}  // namespace dusklight::platform::linux_backend
