// One running instance per user session. The first launch claims the program's identifier and
// keeps the claim for as long as the application lives; a later launch hands its command line and
// working directory to the first and ends here, before it has a window or a tray icon.

#include <cstdio>
#include <cstdlib>
#include <variant>

#include "platform/single_instance.hpp"
#include "shell/facilities.hpp"
#include "shell/logging.hpp"

namespace dusklight::shell {

namespace {

constexpr std::string_view log_target = "dusklight::shell::single_instance";

}  // namespace

Facility single_instance_facility(const SecondLaunchHandler& on_second_launch) {
  return {"single-instance", [on_second_launch](Application& app) -> std::expected<void, std::string> {
            auto role = platform::claim_single_instance(
                app.config().identity.identifier, [&app, on_second_launch](const platform::HandOver& hand_over) {
                  log_info(log_target, "another launch handed over (working directory " + hand_over.cwd + ")");
                  // Whoever started the later launch did it just now: the window it brings forward
                  // may take the focus on the strength of that launch.
                  const platform::Activation activation{.timestamp = 0, .token = hand_over.activation_token};
                  if (on_second_launch) on_second_launch(app, hand_over.args, hand_over.cwd, activation);
                });
            if (!role) return std::unexpected(role.error());
            if (std::holds_alternative<platform::HandedOver>(*role)) {
              log_info(log_target, "handed over to the running instance; this launch ends");
              // Nothing of this launch is worth tearing down: no window, no tray, no page yet.
              std::fflush(nullptr);
              std::_Exit(0);
            }
            // The claim lives, and hand-overs arrive, for as long as the application does.
            app.manage(std::shared_ptr<platform::SingleInstanceClaim>(
                std::move(std::get<std::unique_ptr<platform::SingleInstanceClaim>>(*role))));
            return {};
          }};
}

}  // namespace dusklight::shell
