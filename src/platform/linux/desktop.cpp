// Start with the session as an XDG autostart entry; opening addresses through GIO.

#include "platform/desktop.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/linux/engine_tuning.hpp"
#include "platform/linux/exec_line.hpp"
#include "platform/linux/gobject.hpp"

namespace dusklight::platform {

namespace linux_backend {

std::string exec_argument(const std::string& argument) {
  const bool plain = std::all_of(argument.begin(), argument.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("/._-+,@").find(c) != std::string_view::npos;
  });
  std::string line;
  if (!plain || argument.empty()) line += '"';
  for (const char c : argument) {
    if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\')) line += '\\';
    if (c == '%') line += '%';
    line += c;
  }
  if (!plain || argument.empty()) line += '"';
  return line;
}

std::string exec_line(const std::string& program) {
  const std::string argument = exec_argument(program);
  return program.find('%') == std::string::npos ? argument : "env " + argument;
}

}  // namespace linux_backend

namespace {

using linux_backend::GCharPtr;
using linux_backend::GErrorPtr;
using linux_backend::GObjectPtr;

constexpr const char* group = "Desktop Entry";

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileFree>;

class XdgAutostartEntry final : public AutostartEntry {
 public:
  explicit XdgAutostartEntry(const std::string& name)
      : name_(name), file_(std::filesystem::path(g_get_user_config_dir()) / "autostart" / (name + ".desktop")) {}

  std::expected<void, std::string> enable() override {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("cannot find this program's executable: " + error.message());
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error) return std::unexpected("cannot create " + file_.parent_path().string() + ": " + error.message());

    const KeyFilePtr entry(g_key_file_new());
    g_key_file_set_string(entry.get(), group, "Type", "Application");
    g_key_file_set_string(entry.get(), group, "Name", name_.c_str());
    g_key_file_set_string(entry.get(), group, "Exec", linux_backend::exec_line(executable.string()).c_str());
    g_key_file_set_boolean(entry.get(), group, "Terminal", FALSE);
    g_key_file_set_boolean(entry.get(), group, "Hidden", FALSE);
    g_key_file_set_boolean(entry.get(), group, "X-GNOME-Autostart-enabled", TRUE);
    GError* raw = nullptr;
    // Written to a temporary file and renamed over the old one.
    if (g_key_file_save_to_file(entry.get(), file_.c_str(), &raw) == FALSE) {
      const GErrorPtr failure(raw);
      return std::unexpected("cannot write " + file_.string() + ": " + failure->message);
    }
    return {};
  }

  std::expected<void, std::string> disable() override {
    std::error_code error;
    std::filesystem::remove(file_, error);
    if (error) return std::unexpected("cannot remove " + file_.string() + ": " + error.message());
    return {};
  }

  // On when the entry exists and neither hides nor disables itself (as the session reads it).
  std::expected<bool, std::string> is_enabled() override {
    std::error_code error;
    if (!std::filesystem::exists(file_, error)) return false;
    const KeyFilePtr entry(g_key_file_new());
    GError* raw = nullptr;
    if (g_key_file_load_from_file(entry.get(), file_.c_str(), G_KEY_FILE_NONE, &raw) == FALSE) {
      const GErrorPtr failure(raw);
      return std::unexpected("cannot read " + file_.string() + ": " + failure->message);
    }
    const bool hidden = g_key_file_get_boolean(entry.get(), group, "Hidden", nullptr) != FALSE;
    const bool disabled = g_key_file_has_key(entry.get(), group, "X-GNOME-Autostart-enabled", nullptr) != FALSE &&
                          g_key_file_get_boolean(entry.get(), group, "X-GNOME-Autostart-enabled", nullptr) == FALSE;
    return !hidden && !disabled;
  }

 private:
  std::string name_;
  std::filesystem::path file_;
};

}  // namespace

std::unique_ptr<AutostartEntry> make_autostart_entry(const std::string& name) {
  return std::make_unique<XdgAutostartEntry>(name);
}

std::expected<void, std::string> open_url(const std::string& url) {
  GError* raw = nullptr;
  const GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
  linux_backend::untune_for_launch(context.get());
  if (g_app_info_launch_default_for_uri(url.c_str(), context.get(), &raw) == FALSE) {
    const GErrorPtr failure(raw);
    return std::unexpected(std::string("cannot open ") + url + ": " + failure->message);
  }
  return {};
}

}  // namespace dusklight::platform
