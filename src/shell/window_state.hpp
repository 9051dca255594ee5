#pragma once
// The window-position store: one JSON file, ".window-state.json", holding each window's size,
// position and state by label. What a save or a restore touches is chosen by a mask of six kinds.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/window.hpp"

namespace dusklight::shell {

enum WindowStateKind : std::uint32_t {
  state_size = 1,
  state_position = 2,
  state_maximized = 4,
  state_visible = 8,
  state_decorations = 16,
  state_fullscreen = 32,
  state_all = 63,
};

// Where a window was: its outer position, and the one from before it was maximized.
struct WindowPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool operator==(const WindowPosition&) const = default;
};

// Where a window of `width` by `height` saved at `x`, `y` is shown again: there, when enough of it
// lies on one of the monitors' work areas to be seen and taken hold of; otherwise on the nearest
// one (a monitor unplugged since), inside its edges, or centred on it when it does not fit. With
// no areas known, where it was saved.
std::pair<std::int32_t, std::int32_t> place_on_screen(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                      std::uint32_t height,
                                                      const std::vector<platform::ScreenArea>& areas);

struct WindowStateRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // None until a desktop that tells programs where their windows are (X11, Windows) saved one: a
  // Wayland compositor places windows itself, and a position saved there would be invented.
  std::optional<WindowPosition> position;
  bool maximized = false;
  bool visible = false;
  bool decorated = false;
  bool fullscreen = false;
  bool operator==(const WindowStateRecord&) const = default;
};

using WindowStates = std::map<std::string, WindowStateRecord, std::less<>>;

inline constexpr const char* window_state_file_name = ".window-state.json";

// The file's text: labels as keys, members in their fixed order, two-space indentation; a record
// without a position has no x, y, prev_x and prev_y.
std::string window_states_to_json(const WindowStates& states);
// Reads the file's text. Text that is not such a file is an error; a label whose record has a
// member missing (of the position members: some but not all four) or of the wrong type is left
// out.
std::expected<WindowStates, std::string> window_states_from_json(const std::string& text);

// Reads the store; a missing file is an empty store.
std::expected<WindowStates, std::string> load_window_states(const std::filesystem::path& file);
// Writes the store whole, through a temporary file renamed over the old one, so that a crash
// never leaves half a file.
std::expected<void, std::string> store_window_states(const std::filesystem::path& file, const WindowStates& states);

// The window's current state, for the kinds in `mask`; other members keep `previous`'s values, and
// so does the position where the desktop does not tell where the window is.
WindowStateRecord capture_window_state(const platform::Window& window, WindowStateRecord previous, std::uint32_t mask);
// Gives the window the recorded state, for the kinds in `mask`. A record without a position, or a
// desktop that places windows itself, leaves the window where it is.
std::expected<void, std::string> apply_window_state(platform::Window& window, const WindowStateRecord& record,
                                                    std::uint32_t mask);

}  // namespace dusklight::shell
