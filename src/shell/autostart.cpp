// Start with the desktop session: the page switches the entry on and off and asks whether it is on.

#include "platform/desktop.hpp"
#include "shell/facilities.hpp"

namespace dusklight::shell {

namespace {

using nlohmann::json;

void add(Application& app, const char* name, std::function<std::expected<json, std::string>()> body) {
  app.add_operation(name, [body = std::move(body)](Application&, platform::Window&, const CallContext&, const json&,
                                                   const platform::Reply& reply) {
    auto result = body();
    if (result) {
      reply(result->dump());
    } else {
      reply(std::unexpected(result.error()));
    }
  });
}

}  // namespace

Facility autostart_facility() {
  return {"autostart", [](Application& app) -> std::expected<void, std::string> {
            std::shared_ptr<platform::AutostartEntry> entry =
                platform::make_autostart_entry(app.config().identity.package_name);
            add(app, "autostart:enable", [entry]() -> std::expected<json, std::string> {
              if (auto done = entry->enable(); !done) return std::unexpected(done.error());
              return nullptr;
            });
            add(app, "autostart:disable", [entry]() -> std::expected<json, std::string> {
              if (auto done = entry->disable(); !done) return std::unexpected(done.error());
              return nullptr;
            });
            add(app, "autostart:is_enabled", [entry]() -> std::expected<json, std::string> {
              auto on = entry->is_enabled();
              if (!on) return std::unexpected(on.error());
              return *on;
            });
            return {};
          }};
}

}  // namespace dusklight::shell
