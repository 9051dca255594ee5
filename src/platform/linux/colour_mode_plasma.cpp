// KDE Plasma keeps its colours in colour schemes; Plasma's own tool applies one, which rewrites
// kdeglobals and tells every running Qt and KDE program (and Plasma's portal) to reload.

#include <gio/gio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "platform/linux/colour_mode_desktop.hpp"
#include "platform/linux/gobject.hpp"

namespace dusklight::platform::linux_backend {

namespace {

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

// The scheme in force; Plasma's default when kdeglobals names none, nothing when it cannot be read.
std::optional<std::string> current_scheme() {
  const auto path = std::filesystem::path(g_get_user_config_dir()) / "kdeglobals";
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::string(plasma_light_scheme);
  const std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
  if (g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr) == FALSE) return std::nullopt;
  const GCharPtr scheme(g_key_file_get_string(file.get(), "General", "ColorScheme", nullptr));
  return scheme ? std::string(scheme.get()) : std::string(plasma_light_scheme);
}

bool is_dark_scheme(std::string scheme) {
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme.find("dark") != std::string::npos;
}

// The last line a program wrote that says something.
std::string last_line(const char* text) {
  std::string all = text != nullptr ? text : "";
  while (!all.empty() && std::isspace(static_cast<unsigned char>(all.back())) != 0) all.pop_back();
  const auto newline = all.rfind('\n');
  return newline == std::string::npos ? all : all.substr(newline + 1);
}

}  // namespace

std::expected<void, std::string> plasma_set_mode(bool light) {
  // A scheme of the wanted brightness is kept: the user may have picked one of their own.
  if (const auto current = current_scheme(); current && is_dark_scheme(*current) != light) return {};
  const std::string scheme(light ? plasma_light_scheme : plasma_dark_scheme);
  // Run directly with its arguments: no shell sees the scheme name.
  const char* argv[] = {plasma_apply_tool, scheme.c_str(), nullptr};
  gchar* raw_out = nullptr;
  gchar* raw_err = nullptr;
  gint status = 0;
  GError* raw = nullptr;
  const bool ran =
      g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,  // NOLINT(cppcoreguidelines-pro-type-const-cast)
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL), nullptr, nullptr,
                   &raw_out, &raw_err, &status, &raw) != FALSE;
  const GCharPtr out(raw_out);
  const GCharPtr err(raw_err);
  const GErrorPtr error(raw);
  if (!ran) return std::unexpected(std::string(plasma_apply_tool) + " could not be run: " + error->message);
  if (g_spawn_check_wait_status(status, nullptr) == FALSE) {
    std::string said = last_line(err.get());
    if (said.empty()) said = last_line(out.get());
    std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                        : "ended by signal " + std::to_string(WTERMSIG(status));
    return std::unexpected(std::string(plasma_apply_tool) + " " + scheme + " failed (" + how + ")" +
                           (said.empty() ? "" : ": " + said));
  }
  return {};
}

}  // namespace dusklight::platform::linux_backend
