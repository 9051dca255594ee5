#pragma once
// The desktop's per-user colour mode: two stored values and a change notice to running programs.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace dusklight::platform {

class ColourModeStore {
 public:
  virtual ~ColourModeStore() = default;

  // The two values a mode switch writes, in the order they are written. Windows keeps the system
  // surfaces' mode first and the applications' second; other desktops name their own pair.
  [[nodiscard]] virtual std::array<std::string_view, 2> value_names() const = 0;

  // Writes one of the two values: 1 for light, 0 for dark. Opens the store, never creates it.
  virtual std::expected<void, std::string> set_value(std::string_view name, std::uint32_t data) = 0;

  // Tells running programs that the colour setting changed. Its outcome is not examined.
  virtual void broadcast_change() = 0;

  // The mode in force as the store holds it: true for dark. Needs no display.
  [[nodiscard]] virtual std::expected<bool, std::string> is_dark() const = 0;
};

// The store of the platform this program was built for. What it keeps for itself (on Plasma, the
// user's own colour schemes as the switches replaced them) lives in the data folder of the
// program's `identifier`; an empty one keeps nothing.
std::unique_ptr<ColourModeStore> make_colour_mode_store(std::string_view identifier);

}  // namespace dusklight::platform
