// Xfce keeps its settings in xfconfd, reached over the session bus; its xsettings channel holds
// the GTK theme every Xfce program and the settings daemon follow.

#include <gio/gio.h>

#include <string_view>

#include "platform/linux/colour_mode_desktop.hpp"
#include "platform/linux/gobject.hpp"

namespace dusklight::platform::linux_backend {

namespace {

constexpr const char* service = "org.xfce.Xfconf";
constexpr const char* object_path = "/org/xfce/Xfconf";
constexpr const char* interface = "org.xfce.Xfconf";
// xfconfd answers at once; the limit only keeps a stuck daemon from holding a switch for long.
constexpr int call_timeout_ms = 5000;
constexpr std::string_view property_not_found = "org.xfce.Xfconf.Error.PropertyNotFound";

std::expected<GVariantPtr, std::string> call(const char* method, GVariant* parameters, const GVariantType* reply,
                                             GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NONE) {
  GError* raw = nullptr;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  if (!bus) {
    const GErrorPtr error(raw);
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return std::unexpected(std::string("no session bus: ") + error->message);
  }
  GVariantPtr result(g_dbus_connection_call_sync(bus.get(), service, object_path, interface, method, parameters, reply,
                                                 flags, call_timeout_ms, nullptr, &raw));
  if (!result) {
    const GErrorPtr error(raw);
    const GCharPtr remote(g_dbus_error_get_remote_error(error.get()));
    if (remote && std::string_view(remote.get()) == property_not_found)
      return std::unexpected(std::string(property_not_found));
    // The remote error's name is no help to a reader; its message says what went wrong.
    g_dbus_error_strip_remote_error(error.get());
    return std::unexpected(std::string(error->message));
  }
  return result;
}

}  // namespace

bool xfconf_running() {
  GError* raw = nullptr;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  const GErrorPtr bus_error(raw);
  if (!bus) return false;
  const GVariantPtr owned(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", service), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr));
  gboolean has_owner = FALSE;
  if (owned) g_variant_get(owned.get(), "(b)", &has_owner);
  return has_owner != FALSE;
}

std::expected<std::optional<std::string>, std::string> xfconf_get_string(const char* channel, const char* property) {
  auto reply = call("GetProperty", g_variant_new("(ss)", channel, property), G_VARIANT_TYPE("(v)"));
  if (!reply) {
    if (reply.error() == property_not_found) return std::nullopt;
    return std::unexpected(reply.error());
  }
  GVariant* raw_value = nullptr;
  g_variant_get(reply->get(), "(v)", &raw_value);
  const GVariantPtr value(raw_value);
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
    return std::unexpected(std::string(property) + " holds " + g_variant_get_type_string(value.get()) +
                           ", not a string");
  }
  return std::optional<std::string>(g_variant_get_string(value.get(), nullptr));
}

std::expected<void, std::string> xfconf_set_string(const char* channel, const char* property,
                                                   const std::string& value) {
  auto reply =
      call("SetProperty", g_variant_new("(ssv)", channel, property, g_variant_new_string(value.c_str())), nullptr);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

}  // namespace dusklight::platform::linux_backend
