#pragma once
// What the program asks of the desktop beyond its own window: starting with the user's session,
// and handing addresses to the user's default programs.

#include <expected>
#include <memory>
#include <string>

namespace dusklight::platform {

// The entry that starts this program when the user's session starts.
class AutostartEntry {
 public:
  virtual ~AutostartEntry() = default;
  virtual std::expected<void, std::string> enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
  virtual std::expected<bool, std::string> is_enabled() = 0;
};

// The entry for this executable, named after the program (its package name).
std::unique_ptr<AutostartEntry> make_autostart_entry(const std::string& name);

// Opens `url` with the user's default handler for its scheme (the browser for web addresses),
// never through a shell.
std::expected<void, std::string> open_url(const std::string& url);

}  // namespace dusklight::platform
