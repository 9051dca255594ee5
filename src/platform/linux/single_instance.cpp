// One instance per session on Linux: the running instance owns the session-bus name of the
// program's identifier and serves the hand-over there. A later launch finds the name taken, calls
// the hand-over with its command line and working directory, and ends.

#include <dbus-glue.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/linux/gobject.hpp"
#include "platform/single_instance.hpp"

namespace dusklight::platform {

namespace {

using linux_backend::GErrorPtr;
using linux_backend::GObjectPtr;
using linux_backend::GVariantPtr;

constexpr const char* interface_name = "com.Dusklight.cn.SingleInstance";
constexpr int hand_over_timeout_ms = 10000;
// A command is answered once it was carried out, after the switches asked before it.
constexpr int command_timeout_ms = 60000;
// The error a command that failed in the running instance is answered with; its message is the
// failure's own text.
constexpr const char* command_failed_error = "com.Dusklight.cn.SingleInstance.Error.CommandFailed";
// RequestName flags and replies of the bus daemon.
constexpr guint32 do_not_queue = 4;
constexpr guint32 primary_owner = 1;
constexpr guint32 already_owner = 4;
// A holder that ends between our look and our call frees the name; so many tries cover that race.
constexpr int attempts = 5;
constexpr gulong retry_pause_us = 100000;  // 100 ms

// "com.Dusklight.cn" -> "/com/Dusklight/cn"; other characters a path may not hold become "_".
std::string object_path_for(std::string_view identifier) {
  std::string path = "/";
  for (const char c : identifier) {
    if (c == '.') {
      path += '/';
    } else if (g_ascii_isalnum(c) || c == '_') {
      path += c;
    } else {
      path += '_';
    }
  }
  return path;
}

// This process's arguments, as the kernel keeps them.
std::vector<std::string> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

// A variable of the environment this process was started with. The toolkit takes the launcher's
// startup id out of the live environment when it opens the display, before the hand-over; the
// kernel's copy keeps it.
std::string launch_variable(std::string_view name) {
  std::ifstream file("/proc/self/environ", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = std::min(all.find('\0', start), all.size());
    const std::string_view entry(all.data() + start, end - start);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
    start = end + 1;
  }
  return "";
}

GVariant* byte_string(std::string_view text) {
  // With the terminating NUL, as the byte strings of GLib's own hand-overs carry it.
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size() + 1, 1);
}

std::string from_byte_string(GVariant* bytes) {
  gsize length = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &length, 1));
  std::string text(data != nullptr ? data : "", length);
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

class BusClaim final : public SingleInstanceClaim {
 public:
  BusClaim(GObjectPtr<GDBusConnection> bus, GObjectPtr<DusklightDbusSingleInstance> served)
      : bus_(std::move(bus)), served_(std::move(served)) {}
  ~BusClaim() override { g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(served_.get())); }
  BusClaim(const BusClaim&) = delete;
  BusClaim& operator=(const BusClaim&) = delete;

 private:
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<DusklightDbusSingleInstance> served_;
};

using HandOverHandler = std::function<void(HandOver)>;

// The launcher's platform data as GApplication sends it along with an activation: the token the
// launcher gave this process for the window it brings up, an XDG activation token where the
// desktop has them, else (or also) the X11 startup-notification id.
GVariant* platform_data() {
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [variable, key] :
       {std::pair{"XDG_ACTIVATION_TOKEN", "activation-token"}, std::pair{"DESKTOP_STARTUP_ID", "desktop-startup-id"}}) {
    const std::string value = launch_variable(variable);
    if (!value.empty() && g_utf8_validate(value.c_str(), static_cast<gssize>(value.size()), nullptr) != FALSE) {
      g_variant_builder_add(&data, "{sv}", key, g_variant_new_string(value.c_str()));
    }
  }
  return g_variant_builder_end(&data);
}

std::string token_from(GVariant* data) {
  for (const char* key : {"activation-token", "desktop-startup-id"}) {
    const gchar* value = nullptr;
    if (g_variant_lookup(data, key, "&s", &value) != FALSE && value != nullptr && *value != '\0') return value;
  }
  return "";
}

void deliver(GVariant* arguments, GVariant* cwd, std::string token, gpointer handler) {
  HandOver hand_over;
  const gsize count = g_variant_n_children(arguments);
  for (gsize i = 0; i < count; ++i) {
    GVariant* argument = g_variant_get_child_value(arguments, i);
    hand_over.args.push_back(from_byte_string(argument));
    g_variant_unref(argument);
  }
  hand_over.cwd = from_byte_string(cwd);
  hand_over.activation_token = std::move(token);
  try {
    (*static_cast<HandOverHandler*>(handler))(std::move(hand_over));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the hand-over of another launch failed: %s\n", e.what());
  }
}

// The hand-over as the running instance receives it. The bus has already checked the call's
// signature against the interface; a call of another shape never gets here.
gboolean receive_hand_over(DusklightDbusSingleInstance* served, GDBusMethodInvocation* call, GVariant* arguments,
                           GVariant* cwd, gpointer handler) {
  dusklight_dbus_single_instance_complete_hand_over(served, call);
  deliver(arguments, cwd, "", handler);
  return TRUE;
}

gboolean receive_hand_over_with_data(DusklightDbusSingleInstance* served, GDBusMethodInvocation* call,
                                     GVariant* arguments, GVariant* cwd, GVariant* data, gpointer handler) {
  dusklight_dbus_single_instance_complete_hand_over_with_platform_data(served, call);
  deliver(arguments, cwd, token_from(data), handler);
  return TRUE;
}

// A call of Command that waits for its answer. It is answered once: by the instance when the
// command was carried out (from any thread: GDBus sends from any), or as not carried out when the
// last copy of its answer goes unused.
class PendingCommand {
 public:
  explicit PendingCommand(GDBusMethodInvocation* call) : call_(call) {}
  ~PendingCommand() { answer(std::unexpected(std::string("the running instance ended before it carried it out"))); }
  PendingCommand(const PendingCommand&) = delete;
  PendingCommand& operator=(const PendingCommand&) = delete;

  void answer(const std::expected<void, std::string>& outcome) {
    GDBusMethodInvocation* call = call_.exchange(nullptr);
    if (call == nullptr) return;
    if (outcome) {
      g_dbus_method_invocation_return_value(call, nullptr);
    } else {
      g_dbus_method_invocation_return_dbus_error(call, command_failed_error, outcome.error().c_str());
    }
  }

 private:
  std::atomic<GDBusMethodInvocation*> call_;
};

gboolean receive_command(DusklightDbusSingleInstance*, GDBusMethodInvocation* call, const gchar* command,
                         gpointer handler) {
  auto pending = std::make_shared<PendingCommand>(call);
  try {
    (*static_cast<HandOverHandler*>(handler))(HandOver{
        .args = {},
        .cwd = "",
        .activation_token = "",
        .command = command,
        .answer = [pending](const std::expected<void, std::string>& outcome) { pending->answer(outcome); },
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the command of another launch failed: %s\n", e.what());
    pending->answer(std::unexpected(std::string(e.what())));
  }
  return TRUE;
}

void serve_hand_over(DusklightDbusSingleInstance* served, const char* signal, GCallback receive,
                     HandOverHandler handler) {
  g_signal_connect_data(
      served, signal, receive, new HandOverHandler(std::move(handler)),
      [](gpointer data, GClosure*) { delete static_cast<HandOverHandler*>(data); }, G_CONNECT_DEFAULT);
}

// Hands this launch over to the instance that owns `name`: with the launcher's platform data, or
// the plain way to an older instance that does not know that method. Null when it took it.
GErrorPtr hand_over_to(GDBusConnection* bus, const std::string& name, const std::string& path) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("aay"));
  for (const auto& argument : own_arguments()) g_variant_builder_add_value(&args, byte_string(argument));
  const GVariantPtr arguments(g_variant_ref_sink(g_variant_builder_end(&args)));
  const linux_backend::GCharPtr current(g_get_current_dir());
  const GVariantPtr cwd(g_variant_ref_sink(byte_string(current.get())));

  GError* raw = nullptr;
  GVariantPtr reply(
      g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface_name, "HandOverWithPlatformData",
                                  g_variant_new("(@aay@ay@a{sv})", arguments.get(), cwd.get(), platform_data()),
                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, hand_over_timeout_ms, nullptr, &raw));
  if (!reply && g_error_matches(raw, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
    g_clear_error(&raw);
    reply.reset(g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface_name, "HandOver",
                                            g_variant_new("(@aay@ay)", arguments.get(), cwd.get()), nullptr,
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, hand_over_timeout_ms, nullptr, &raw));
  }
  return GErrorPtr(raw);
}

std::expected<guint32, std::string> request_name(GDBusConnection* bus, const std::string& name) {
  GError* raw = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", name.c_str(), do_not_queue),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
  const GErrorPtr error(raw);
  if (reply == nullptr) return std::unexpected("cannot claim the bus name " + name + ": " + error->message);
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  return answer;
}

}  // namespace

std::expected<InstanceRole, std::string> claim_single_instance(std::string_view identifier,
                                                               std::function<void(HandOver)> on_hand_over) {
  const std::string name(identifier);
  if (g_dbus_is_name(name.c_str()) == FALSE || g_dbus_is_unique_name(name.c_str()) != FALSE) {
    return std::unexpected("the identifier " + name + " is not a bus name");
  }
  const std::string path = object_path_for(identifier);

  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (!bus) return std::unexpected(std::string("cannot reach the session bus: ") + error->message);

  // Served before the name is asked for, so a launch that sees the name taken can always call it.
  GObjectPtr<DusklightDbusSingleInstance> served(dusklight_dbus_single_instance_skeleton_new());
  serve_hand_over(served.get(), "handle-hand-over", G_CALLBACK(receive_hand_over), on_hand_over);
  serve_hand_over(served.get(), "handle-hand-over-with-platform-data", G_CALLBACK(receive_hand_over_with_data),
                  on_hand_over);
  serve_hand_over(served.get(), "handle-command", G_CALLBACK(receive_command), std::move(on_hand_over));
  if (g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(served.get()), bus.get(), path.c_str(), &raw) ==
      FALSE) {
    error.reset(raw);
    return std::unexpected("cannot serve the hand-over at " + path + ": " + error->message);
  }

  for (int attempt = 0; attempt < attempts; ++attempt) {
    auto answer = request_name(bus.get(), name);
    if (!answer) return std::unexpected(answer.error());
    if (*answer == primary_owner || *answer == already_owner) {
      return std::make_unique<BusClaim>(std::move(bus), std::move(served));
    }

    error = hand_over_to(bus.get(), name, path);
    if (!error) {
      g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(served.get()));
      return HandedOver{};
    }
    // An instance that is ending may still hold the name, and leaves the bus without answering
    // (no reply): it is gone all the same, so the name is tried again once the bus lets it go.
    const bool holder_gone = g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                             g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                             g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
    if (!holder_gone) {
      g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(served.get()));
      return std::unexpected("another instance holds " + name + " but did not take the hand-over: " + error->message);
    }
    g_usleep(retry_pause_us);
  }
  g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(served.get()));
  return std::unexpected("cannot claim " + name + ": it changed hands " + std::to_string(attempts) + " times");
}

std::expected<CommandDelivery, std::string> send_instance_command(std::string_view identifier,
                                                                  std::string_view command) {
  const std::string name(identifier);
  GError* raw = nullptr;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  const GErrorPtr no_bus(raw);
  // Without the session bus there is no telling whether an instance runs, and the desktop's
  // settings could not be written either (dconf and the desktops' own services are reached
  // through it).
  if (!bus) return std::unexpected(std::string("cannot reach the session bus: ") + no_bus->message);
  const std::string text(command);
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), name.c_str(), object_path_for(identifier).c_str(), interface_name, "Command",
      g_variant_new("(s)", text.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, command_timeout_ms, nullptr, &raw));
  const GErrorPtr error(raw);
  if (reply) return CommandDelivery::delivered;
  if (const linux_backend::GCharPtr remote(g_dbus_error_get_remote_error(error.get()));
      remote && std::string_view(remote.get()) == command_failed_error) {
    g_dbus_error_strip_remote_error(error.get());
    return std::unexpected(std::string(error->message));
  }
  if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return CommandDelivery::no_instance;
  }
  if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) return CommandDelivery::not_understood;
  return std::unexpected("the running instance did not take the command: " + std::string(error->message));
}

std::expected<bool, std::string> instance_runs(std::string_view identifier) {
  const std::string name(identifier);
  GError* raw = nullptr;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  const GErrorPtr no_bus(raw);
  if (!bus) return std::unexpected(std::string("cannot reach the session bus: ") + no_bus->message);
  const GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                      G_DBUS_CALL_FLAGS_NONE, hand_over_timeout_ms, nullptr, &raw));
  const GErrorPtr error(raw);
  if (!reply) return std::unexpected(std::string("cannot ask the session bus: ") + error->message);
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
}

}  // namespace dusklight::platform
