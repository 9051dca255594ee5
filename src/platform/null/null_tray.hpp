#pragma once
// The null platform's tray: it keeps the menu and tooltip it is given, can be told to refuse them,
// and lets a test play the user choosing an item or clicking the icon.

#include <map>
#include <optional>
#include <string>

#include "platform/single_instance.hpp"
#include "platform/tray.hpp"

namespace dusklight::platform::null_backend {

class NullTray final : public Tray {
 public:
  explicit NullTray(TrayOptions options);
  ~NullTray() override;
  NullTray(const NullTray&) = delete;
  NullTray& operator=(const NullTray&) = delete;

  std::expected<void, std::string> set_menu(Menu menu) override;
  std::expected<void, std::string> set_tooltip(std::string tooltip) override;

  // What the icon shows. The options keep what the tray was built with.
  [[nodiscard]] const Menu& menu() const { return menu_; }
  [[nodiscard]] const std::string& tooltip() const { return tooltip_; }
  [[nodiscard]] const TrayOptions& options() const { return options_; }

  // The user chooses the item `id` of the menu shown; false when the menu has no such item.
  bool choose(const std::string& id, const Activation& activation = {});
  // The pointer does something to the icon.
  void pointer(const TrayIconEvent& event);

  // Makes "set_menu" or "set_tooltip" fail with this error.
  std::map<std::string, std::string> failures;

 private:
  TrayOptions options_;
  Menu menu_;
  std::string tooltip_;
};

// The tray made last by make_tray and still alive, or null.
NullTray* current_tray();
// Makes the next make_tray fail with this error.
void fail_next_tray(std::string error);

// The command line this process hands over when another instance holds the claim.
void set_hand_over(HandOver hand_over);

}  // namespace dusklight::platform::null_backend
