// KDE Plasma keeps its colours in colour schemes; Plasma's own tool applies one, which rewrites
// kdeglobals and tells every running Qt and KDE program (and Plasma's portal) to reload.
//
// The tool's exit status says little: it exits 0 when it cannot find the scheme, or when it
// could not write kdeglobals. So a switch is done only when kdeglobals names the scheme asked
// for afterwards.

#include <gio/gio.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/colour_mode_desktop.hpp"
#include "platform/linux/gobject.hpp"
#include "platform/linux/kde_config.hpp"

namespace dusklight::platform::linux_backend {

namespace {

// kdeglobals from the most general of the system's configuration folders to the user's own. A
// system file that cannot be read is passed over, as KDE's programs pass it over; the user's
// own is the one that matters, and not knowing it is an error.
std::expected<std::vector<std::string>, std::string> kdeglobals_stack() {
  std::vector<std::filesystem::path> paths;
  for (const gchar* const* dir = g_get_system_config_dirs(); *dir != nullptr; ++dir) {
    paths.emplace_back(std::filesystem::path(*dir) / "kdeglobals");
  }
  std::ranges::reverse(paths);
  std::vector<std::string> texts;
  for (const auto& path : paths) {
    auto text = read_kde_config_file(path);
    if (text && text->has_value()) texts.push_back(std::move(text->value()));
  }
  auto own = read_kde_config_file(std::filesystem::path(g_get_user_config_dir()) / "kdeglobals");
  if (!own) return std::unexpected(own.error());
  if (own->has_value()) texts.push_back(std::move(own->value()));
  return texts;
}

// The folders a colour scheme's file may be in, the user's own first.
std::vector<std::filesystem::path> scheme_folders() {
  std::vector<std::filesystem::path> folders{std::filesystem::path(g_get_user_data_dir()) / "color-schemes"};
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) {
    folders.emplace_back(std::filesystem::path(*dir) / "color-schemes");
  }
  return folders;
}

// The text of a scheme's file; nothing when none is found. The name comes from kdeglobals, so it
// is only ever a file name inside those folders.
std::optional<std::string> scheme_file(const std::string& name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return std::nullopt;
  }
  for (const auto& folder : scheme_folders()) {
    auto text = read_kde_config_file(folder / (name + ".colors"));
    if (!text) continue;
    if (auto& found = *text) return std::move(*found);
  }
  return std::nullopt;
}

bool name_says_dark(std::string name) {
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.find("dark") != std::string::npos;
}

// The first line a program wrote that says something: its first words are the cause, what
// follows is often advice or a list ("Available platform plugins are: ...").
std::string first_line(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first);
    return std::string(line.substr(0, line.find_last_not_of(" \t\r") + 1));
  }
  return {};
}

std::string first_line(const std::string& preferred, const std::string& other) {
  std::string said = first_line(std::string_view(preferred));
  return said.empty() ? first_line(std::string_view(other)) : said;
}

struct ToolRun {
  int status = 0;  // as waitpid gives it
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs a tool found on PATH with stdin empty, its two outputs kept apart, for at most `limit`:
// then it is ended, and the run says so without its outputs (what it started may hold them open).
// Runs a main context of its own on the calling thread.
std::expected<ToolRun, std::string> run_tool(std::initializer_list<const char*> argv, std::chrono::milliseconds limit) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  struct Leave {
    GMainContext* context;
    ~Leave() {
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    }
  } leave{context};

  const std::vector<const char*> args(argv);
  GError* raw = nullptr;
  const GObjectPtr<GSubprocess> process(g_subprocess_newv(
      args.data(), static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
      &raw));
  if (!process) return std::unexpected(GErrorPtr(raw)->message);

  struct Waiting {
    bool done = false;
    GObjectPtr<GAsyncResult> result;
  } waiting;
  const GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  g_subprocess_communicate_utf8_async(
      process.get(), nullptr, cancellable.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Waiting*>(data);
        w->result.reset(G_ASYNC_RESULT(g_object_ref(result)));
        w->done = true;
      },
      &waiting);
  const auto deadline = g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  ToolRun run;
  while (!waiting.done) {
    if (!run.timed_out && g_get_monotonic_time() >= deadline) {
      run.timed_out = true;
      g_subprocess_force_exit(process.get());
      g_cancellable_cancel(cancellable.get());
    }
    // Wakes at least every 50 ms to look at the clock.
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(
        tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  gchar* out = nullptr;
  gchar* err = nullptr;
  raw = nullptr;
  const bool communicated =
      g_subprocess_communicate_utf8_finish(process.get(), waiting.result.get(), &out, &err, &raw) != FALSE;
  const GCharPtr out_text(out);
  const GCharPtr err_text(err);
  const GErrorPtr error(raw);
  if (!communicated && !run.timed_out) return std::unexpected(error->message);
  // Its outputs are read to their end, which comes when it has exited; waiting reaps it.
  g_subprocess_wait(process.get(), nullptr, nullptr);
  run.status = g_subprocess_get_status(process.get());
  run.out = out_text ? out_text.get() : "";
  run.err = err_text ? err_text.get() : "";
  return run;
}

// The user's own schemes, one of each brightness, as the switches replaced them: "light=<name>"
// and "dark=<name>" lines. A file that is missing or unreadable remembers nothing.
struct RememberedSchemes {
  std::optional<std::string> light;
  std::optional<std::string> dark;
};

RememberedSchemes read_remembered(const std::filesystem::path& memory) {
  RememberedSchemes remembered;
  if (memory.empty()) return remembered;
  const auto text = read_kde_config_file(memory);
  if (!text) return remembered;
  const auto& found = *text;
  if (!found) return remembered;
  std::string_view rest = *found;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.starts_with("light=") && line.size() > 6) remembered.light = std::string(line.substr(6));
    if (line.starts_with("dark=") && line.size() > 5) remembered.dark = std::string(line.substr(5));
  }
  return remembered;
}

// Written whole (GLib writes a file beside it and moves it over), so that a reader never sees half.
std::expected<void, std::string> write_remembered(const std::filesystem::path& memory,
                                                  const RememberedSchemes& remembered) {
  std::error_code error;
  std::filesystem::create_directories(memory.parent_path(), error);
  if (error) return std::unexpected("cannot make " + memory.parent_path().string() + ": " + error.message());
  std::string text;
  if (remembered.light) text += "light=" + *remembered.light + "\n";
  if (remembered.dark) text += "dark=" + *remembered.dark + "\n";
  GError* raw = nullptr;
  if (g_file_set_contents(memory.c_str(), text.data(), static_cast<gssize>(text.size()), &raw) == FALSE) {
    return std::unexpected(GErrorPtr(raw)->message);
  }
  return {};
}

std::string with_words(const std::string& what, const std::string& said) {
  return said.empty() ? what : what + ": " + said;
}

// One channel of a colour, 0 to 255, written in `base`.
std::optional<int> channel(std::string_view digits, int base) {
  const auto first = digits.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  digits = digits.substr(first, digits.find_last_not_of(" \t") - first + 1);
  int value = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (error != std::errc{} || end != digits.data() + digits.size() || value < 0 || value > 255) return std::nullopt;
  return value;
}

}  // namespace

std::optional<bool> kde_colour_is_dark(std::string_view text) {
  std::array<int, 3> rgb{};
  if (text.starts_with('#') && (text.size() == 7 || text.size() == 9)) {
    // "#rrggbb", or "#aarrggbb" with the opacity first.
    const std::string_view digits = text.substr(text.size() - 6);
    for (std::size_t i = 0; i < rgb.size(); ++i) {
      const auto value = channel(digits.substr(i * 2, 2), 16);
      if (!value) return std::nullopt;
      rgb.at(i) = *value;
    }
  } else {
    // "r,g,b", or "r,g,b,a" with the opacity last.
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
      const auto comma = text.find(',', start);
      parts.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const auto value = channel(parts[i], 10);
      if (!value) return std::nullopt;
      if (i < rgb.size()) rgb.at(i) = *value;
    }
  }
  // CIE lightness from the colour's relative luminance; below half way is dark.
  double luminance = 0;
  constexpr std::array<double, 3> weights = {0.2126, 0.7152, 0.0722};
  for (std::size_t i = 0; i < 3; ++i) {
    const double c = rgb.at(i) / 255.0;
    luminance += weights.at(i) * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  const double lightness =
      luminance <= 216.0 / 24389.0 ? luminance * 24389.0 / 27.0 : 116.0 * std::cbrt(luminance) - 16.0;
  return lightness < 50.0;
}

std::expected<std::string, std::string> plasma_scheme_in_force() {
  auto stack = kdeglobals_stack();
  if (!stack) return std::unexpected(stack.error());
  auto scheme = kde_config_value(*stack, "General", "ColorScheme");
  // Plasma writes no key for its default scheme.
  if (!scheme || scheme->empty()) return std::string(plasma_light_scheme);
  return std::move(*scheme);
}

bool plasma_scheme_is_dark(const std::string& name) {
  if (const auto text = scheme_file(name)) {
    const std::array<std::string, 1> file = {*text};
    if (const auto background = kde_config_value(file, "Colors:Window", "BackgroundNormal")) {
      if (const auto dark = kde_colour_is_dark(*background)) return *dark;
    }
  }
  return name_says_dark(name);
}

std::expected<void, std::string> plasma_set_mode(bool light, const std::filesystem::path& memory,
                                                 std::chrono::milliseconds limit) {
  // A scheme of the wanted brightness is kept: the user may have picked one of their own. When
  // kdeglobals cannot be read, the tool is run and its outcome checked below.
  const auto current = plasma_scheme_in_force();
  if (current && plasma_scheme_is_dark(*current) != light) return {};
  // The scheme this switch replaces is the user's of its brightness, and comes back at the next
  // switch to it; the one remembered of the wanted brightness comes back now, while it is still
  // installed and still of that brightness. Breeze otherwise.
  auto remembered = read_remembered(memory);
  const auto& wanted = light ? remembered.light : remembered.dark;
  const bool comes_back = wanted && scheme_file(*wanted) && plasma_scheme_is_dark(*wanted) != light;
  const std::string scheme = comes_back ? *wanted : std::string(light ? plasma_light_scheme : plasma_dark_scheme);
  const std::string command = std::string(plasma_apply_tool) + " " + scheme;
  // Run directly with its arguments: no shell sees the scheme name.
  auto ran = run_tool({plasma_apply_tool, scheme.c_str(), nullptr}, limit);
  if (!ran) return std::unexpected(std::string(plasma_apply_tool) + " could not be run: " + ran.error());
  if (ran->timed_out) {
    return std::unexpected(command + " did not finish within " + std::to_string(limit.count()) + " ms and was ended");
  }
  const int status = ran->status;
  if (WIFSIGNALED(status)) {
    return std::unexpected(with_words(command + " failed (ended by signal " + std::to_string(WTERMSIG(status)) + ")",
                                      first_line(ran->err, ran->out)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return std::unexpected(with_words(command + " failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")",
                                      first_line(ran->err, ran->out)));
  }
  // Done or not, it says why on standard output.
  const auto now = plasma_scheme_in_force();
  if (!now) {
    return std::unexpected(with_words(command + " ran, but kdeglobals cannot be read (" + now.error() + ")",
                                      first_line(ran->out, ran->err)));
  }
  if (*now != scheme) {
    return std::unexpected(
        with_words(command + " did not apply it (kdeglobals names " + *now + ")", first_line(ran->out, ran->err)));
  }
  if (current && !memory.empty() && current->find('\n') == std::string::npos) {
    (light ? remembered.dark : remembered.light) = *current;
    // The switch is made; a scheme not remembered only means Breeze next time.
    if (auto kept = write_remembered(memory, remembered); !kept) {
      std::fprintf(stderr, "the replaced colour scheme %s is not remembered: %s\n", current->c_str(),
                   kept.error().c_str());
    }
  }
  return {};
}

}  // namespace dusklight::platform::linux_backend
