// The bridge's message handling as libFuzzer drives it: each input is one or more page messages,
// separated by the byte 0x1E (which JSON text never holds raw), sent in order to a fresh
// application on the null platform with the program's commands, grants and page-facing
// facilities. Built with the fuzzer for `make fuzz`, and with a plain driver that replays the seed
// corpus as a regression test.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "app/state.hpp"
#include "app/theme.hpp"
#include "app/tray.hpp"
#include "config/app_config.hpp"
#include "config/permissions.hpp"
#include "platform/null/null_backend.hpp"
#include "shell/acl.hpp"
#include "shell/application.hpp"
#include "shell/facilities.hpp"

namespace {

using namespace dusklight;

constexpr char separator = '\x1e';
constexpr std::size_t max_messages = 8;

const config::AppConfig& app_config() {
  static const config::AppConfig config = [] {
    platform::null_backend::set_folder_root(std::filesystem::temp_directory_path() / "dusklight-fuzz");
    return config::build_app_config();
  }();
  return config;
}

// No HTTP client (it would reach out to the network), no log (it would write every record to
// standard output) and no single instance (one claim per process).
shell::Builder builder() {
  shell::Builder b;
  b.facility(shell::os_info_facility())
      .facility(shell::persisted_scope_facility())
      .facility(shell::window_state_facility())
      .facility(shell::autostart_facility())
      .facility(shell::opener_facility());
  b.manage(std::make_shared<app::AppState>());
  b.commands({app::set_system_theme_command(), app::update_tray_menu_item_title_command()});
  b.authorizer(shell::make_authorizer(config::page_permissions()));
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  platform::null_backend::NullEventLoop loop;
  auto app = builder().build(app_config(), loop);
  if (!app || !(*app)->create_windows()) std::abort();
  platform::Window& window = *(*app)->first_window();
  const std::string page_url = app_config().page_origin() + "/index.html";

  std::size_t start = 0;
  for (std::size_t sent = 0; sent < max_messages && start <= input.size(); ++sent) {
    const std::size_t end = std::min(input.find(separator, start), input.size());
    (*app)->dispatch(window, input.substr(start, end - start), page_url,
                     [](const std::expected<std::string, std::string>&) {});
    loop.drain();
    start = end + 1;
  }
  // A host event after the page's messages, to whatever the page listens to.
  (*app)->events().emit("switch", "switch");
  loop.drain();
  return 0;
}
