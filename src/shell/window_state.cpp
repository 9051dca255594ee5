#include "shell/window_state.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <tuple>

#include "platform/files.hpp"
#include "platform/system.hpp"
#include "shell/facilities.hpp"
#include "shell/logging.hpp"

namespace dusklight::shell {

namespace {

using ordered = nlohmann::ordered_json;
constexpr std::string_view log_target = "dusklight::shell::window_state";
// A record holds all of these or none.
constexpr std::array<const char*, 4> position_members = {"x", "y", "prev_x", "prev_y"};

template <class T>
bool read_member(const ordered& object, const char* name, T& out) {
  const auto it = object.find(name);
  if (it == object.end()) return false;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else if constexpr (std::is_unsigned_v<T>) {
    if (!it->is_number_unsigned() || it->template get<std::uint64_t>() > UINT32_MAX) return false;
  } else {
    if (!it->is_number_integer() || it->template get<std::int64_t>() < INT32_MIN ||
        it->template get<std::int64_t>() > INT32_MAX) {
      return false;
    }
  }
  out = it->template get<T>();
  return true;
}

}  // namespace

std::string window_states_to_json(const WindowStates& states) {
  ordered file = ordered::object();
  for (const auto& [label, r] : states) {
    ordered record = {{"width", r.width}, {"height", r.height}};
    if (r.position) {
      record["x"] = r.position->x;
      record["y"] = r.position->y;
      record["prev_x"] = r.position->prev_x;
      record["prev_y"] = r.position->prev_y;
    }
    record["maximized"] = r.maximized;
    record["visible"] = r.visible;
    record["decorated"] = r.decorated;
    record["fullscreen"] = r.fullscreen;
    file[label] = std::move(record);
  }
  return file.dump(2, ' ', false, ordered::error_handler_t::replace);
}

std::expected<WindowStates, std::string> window_states_from_json(const std::string& text) {
  const auto file = ordered::parse(text, nullptr, /*allow_exceptions=*/false);
  if (file.is_discarded() || !file.is_object()) return std::unexpected("not a window-state file");
  WindowStates states;
  for (const auto& [label, value] : file.items()) {
    if (!value.is_object()) continue;
    WindowStateRecord r;
    bool whole = read_member(value, "width", r.width) && read_member(value, "height", r.height) &&
                 read_member(value, "maximized", r.maximized) && read_member(value, "visible", r.visible) &&
                 read_member(value, "decorated", r.decorated) && read_member(value, "fullscreen", r.fullscreen);
    const auto placed = std::ranges::count_if(position_members, [&](const char* name) { return value.contains(name); });
    if (placed == std::ssize(position_members)) {
      WindowPosition& p = r.position.emplace();
      whole = whole && read_member(value, "x", p.x) && read_member(value, "y", p.y) &&
              read_member(value, "prev_x", p.prev_x) && read_member(value, "prev_y", p.prev_y);
    } else if (placed != 0) {
      whole = false;
    }
    if (whole) states.emplace(label, r);
  }
  return states;
}

std::expected<WindowStates, std::string> load_window_states(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return WindowStates{};
  const auto text = platform::read_file(file);
  if (!text) return std::unexpected(text.error());
  auto states = window_states_from_json(*text);
  if (!states) return std::unexpected(file.string() + ": " + states.error());
  return states;
}

std::expected<void, std::string> store_window_states(const std::filesystem::path& file, const WindowStates& states) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return std::unexpected("cannot create " + file.parent_path().string() + ": " + error.message());
  auto temporary = file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << window_states_to_json(states);
    out.flush();
    if (!out) return std::unexpected("cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, file, error);
  if (error) return std::unexpected("cannot replace " + file.string() + ": " + error.message());
  return {};
}

WindowStateRecord capture_window_state(const platform::Window& window, WindowStateRecord previous, std::uint32_t mask) {
  using platform::WindowFlag;
  const auto geometry = window.geometry();
  if ((mask & state_size) != 0) {
    previous.width = geometry.width;
    previous.height = geometry.height;
  }
  if ((mask & state_position) != 0 && geometry.position_known) {
    previous.position = WindowPosition{geometry.x, geometry.y, geometry.restored_x, geometry.restored_y};
  }
  if ((mask & state_maximized) != 0) previous.maximized = window.flag(WindowFlag::maximized);
  if ((mask & state_visible) != 0) previous.visible = window.is_visible();
  if ((mask & state_decorations) != 0) previous.decorated = window.flag(WindowFlag::decorated);
  if ((mask & state_fullscreen) != 0) previous.fullscreen = window.flag(WindowFlag::fullscreen);
  return previous;
}

std::pair<std::int32_t, std::int32_t> place_on_screen(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                      std::uint32_t height,
                                                      const std::vector<platform::ScreenArea>& areas) {
  // Enough to see the window and to take hold of its caption strip.
  constexpr std::int64_t enough_wide = 64;
  constexpr std::int64_t enough_high = 48;
  const std::int64_t w = width;
  const std::int64_t h = height;
  const platform::ScreenArea* nearest = nullptr;
  std::int64_t nearest_distance = 0;
  for (const auto& area : areas) {
    const std::int64_t left = area.x;
    const std::int64_t top = area.y;
    const std::int64_t right = left + area.width;
    const std::int64_t bottom = top + area.height;
    const std::int64_t across = std::min<std::int64_t>(x + w, right) - std::max<std::int64_t>(x, left);
    const std::int64_t down = std::min<std::int64_t>(y + h, bottom) - std::max<std::int64_t>(y, top);
    if (across >= std::min(w, enough_wide) && down >= std::min(h, enough_high)) return {x, y};
    // How far the window's centre is from the area.
    const std::int64_t cx = x + (w / 2);
    const std::int64_t cy = y + (h / 2);
    const std::int64_t dx = cx < left ? left - cx : (cx > right ? cx - right : 0);
    const std::int64_t dy = cy < top ? top - cy : (cy > bottom ? cy - bottom : 0);
    const std::int64_t distance = (dx * dx) + (dy * dy);
    if (nearest == nullptr || distance < nearest_distance) {
      nearest = &area;
      nearest_distance = distance;
    }
  }
  if (nearest == nullptr) return {x, y};
  const auto onto = [](std::int64_t at, std::int64_t size, std::int64_t start, std::int64_t length) {
    if (size > length) return start + ((length - size) / 2);
    return std::clamp(at, start, start + length - size);
  };
  return {static_cast<std::int32_t>(onto(x, w, nearest->x, nearest->width)),
          static_cast<std::int32_t>(onto(y, h, nearest->y, nearest->height))};
}

std::expected<void, std::string> apply_window_state(platform::Window& window, const WindowStateRecord& record,
                                                    std::uint32_t mask) {
  if ((mask & state_decorations) != 0) {
    if (auto done = window.set_decorations(record.decorated); !done) return done;
  }
  if ((mask & (state_size | state_position)) != 0) {
    const auto now = window.geometry();
    // A maximized window goes back to where it was before it was maximized, then is maximized.
    const bool position = (mask & state_position) != 0 && record.position && now.position_known;
    const bool size = (mask & state_size) != 0 && record.width > 0 && record.height > 0;
    const auto width = size ? record.width : now.width;
    const auto height = size ? record.height : now.height;
    auto x = now.x;
    auto y = now.y;
    if (position) {
      // A place saved on a monitor that is gone is moved onto one that is there; the record keeps
      // what was saved.
      std::tie(x, y) = place_on_screen(record.maximized ? record.position->prev_x : record.position->x,
                                       record.maximized ? record.position->prev_y : record.position->y, width, height,
                                       window.work_areas());
    }
    if (auto done = window.set_geometry(x, y, width, height); !done) return done;
  }
  if ((mask & state_maximized) != 0 && record.maximized) {
    if (auto done = window.set_maximized(true); !done) return done;
  }
  if ((mask & state_fullscreen) != 0) {
    if (auto done = window.set_fullscreen(record.fullscreen); !done) return done;
  }
  if ((mask & state_visible) != 0) {
    if (auto done = record.visible ? window.show() : window.hide(); !done) return done;
  }
  return {};
}

Facility window_state_facility() {
  return {
      "window-state", [](Application& app) -> std::expected<void, std::string> {
        auto folder = platform::roaming_data_folder();
        if (!folder) return std::unexpected(folder.error());
        const auto file = *folder / app.config().identity.identifier / window_state_file_name;

        // A damaged or unreadable file is left behind, not fatal: the windows keep their
        // configured places, and the next save writes a sound file.
        const auto load = [file]() -> WindowStates {
          auto states = load_window_states(file);
          if (!states) {
            log_warn(log_target, "ignoring the window-state store: " + states.error());
            return {};
          }
          return std::move(*states);
        };
        const auto mask_of = [](const nlohmann::json& args,
                                const char* operation) -> std::expected<std::uint32_t, std::string> {
          const auto flags = args.find("flags");
          if (flags == args.end() || !flags->is_number_unsigned() || flags->get<std::uint64_t>() > state_all) {
            return std::unexpected(std::string(operation) + ": flags must be a number from 0 to 63");
          }
          return static_cast<std::uint32_t>(flags->get<std::uint64_t>());
        };

        app.add_operation("window_state:filename",
                          [](Application&, platform::Window&, const CallContext&, const nlohmann::json&,
                             const platform::Reply& reply) { reply(nlohmann::json(window_state_file_name).dump()); });
        app.add_operation(
            "window_state:restore_state", [load, mask_of](Application& a, platform::Window&, const CallContext&,
                                                          const nlohmann::json& args, const platform::Reply& reply) {
              const auto label = args.find("label");
              auto mask = mask_of(args, "window_state:restore_state");
              if (label == args.end() || !label->is_string() || !mask) {
                reply(std::unexpected(mask ? "window_state:restore_state: label must be a string" : mask.error()));
                return;
              }
              platform::Window* window = a.get_window(label->get<std::string>());
              if (window == nullptr) {
                reply(std::unexpected("window_state:restore_state: no window labelled " +
                                      excerpt(label->get<std::string>())));
                return;
              }
              const auto states = load();
              const auto found = states.find(window->label());
              if (found != states.end()) {
                if (auto done = apply_window_state(*window, found->second, *mask); !done) {
                  reply(std::unexpected(done.error()));
                  return;
                }
              }
              reply("null");
            });
        app.add_operation("window_state:save_window_state",
                          [file, load, mask_of](Application& a, platform::Window&, const CallContext&,
                                                const nlohmann::json& args, const platform::Reply& reply) {
                            auto mask = mask_of(args, "window_state:save_window_state");
                            if (!mask) {
                              reply(std::unexpected(mask.error()));
                              return;
                            }
                            auto states = load();
                            for (platform::Window* window : a.windows()) {
                              auto& record = states[window->label()];
                              record = capture_window_state(*window, record, *mask);
                            }
                            if (auto done = store_window_states(file, states); !done) {
                              reply(std::unexpected(done.error()));
                              return;
                            }
                            reply("null");
                          });
        // The page saves on each close; a move since then would go with the session. Whether the
        // window is shown stays as the page saved it, the page's own choice at start.
        app.when_session_ends([file, load, &app] {
          auto states = load();
          for (platform::Window* window : app.windows()) {
            auto& record = states[window->label()];
            record = capture_window_state(*window, record, state_all & ~static_cast<std::uint32_t>(state_visible));
          }
          if (auto done = store_window_states(file, states); !done) {
            log_error(log_target, "cannot keep the window state as the session ends: " + done.error());
          }
        });
        return {};
      }};
}

}  // namespace dusklight::shell
