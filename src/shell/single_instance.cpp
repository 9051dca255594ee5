// One running instance per user session. The first launch claims the program's identifier and
// keeps the claim for as long as the process lives; a later launch hands its command line and
// working directory to the first and ends, before it has a display, a log, a window or a tray icon.

#include "shell/single_instance.hpp"

#include <cstdio>
#include <cstdlib>
#include <variant>

#include "shell/facilities.hpp"
#include "shell/logging.hpp"

namespace dusklight::shell {

namespace {

constexpr std::string_view log_target = "dusklight::shell::single_instance";

// Keeps the claim, and the application's handler connected, for as long as the application lives.
class Connection {
 public:
  explicit Connection(std::shared_ptr<SingleInstance> instance) : instance_(std::move(instance)) {}
  ~Connection() { instance_->set_handler({}); }
  void connect(const SingleInstance::Handler& handler) { instance_->set_handler(handler); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

 private:
  std::shared_ptr<SingleInstance> instance_;
};

}  // namespace

void SingleInstance::Relay::receive(platform::HandOver hand_over) {
  Handler current;
  {
    const std::lock_guard lock(mutex);
    if (!handler) {
      waiting.push_back(std::move(hand_over));
      return;
    }
    current = handler;
  }
  current(hand_over);
}

std::expected<std::shared_ptr<SingleInstance>, std::string> SingleInstance::claim_or_hand_over(
    std::string_view identifier) {
  std::shared_ptr<SingleInstance> instance(new SingleInstance());
  auto role = platform::claim_single_instance(
      identifier, [relay = instance->relay_](platform::HandOver hand_over) { relay->receive(std::move(hand_over)); });
  if (!role) return std::unexpected(role.error());
  if (std::holds_alternative<platform::HandedOver>(*role)) {
    // Nothing of this launch is worth tearing down: no display, no log, no window, no tray yet.
    std::fputs("handed over to the running instance; this launch ends\n", stdout);
    std::fflush(nullptr);
    std::_Exit(0);
  }
  instance->claim_ = std::move(std::get<std::unique_ptr<platform::SingleInstanceClaim>>(*role));
  return instance;
}

void SingleInstance::set_handler(const Handler& handler) {
  std::vector<platform::HandOver> waiting;
  {
    const std::lock_guard lock(relay_->mutex);
    relay_->handler = handler;
    if (handler) waiting.swap(relay_->waiting);
  }
  for (const auto& hand_over : waiting) handler(hand_over);
}

Facility single_instance_facility(const SecondLaunchHandler& on_second_launch,
                                  const std::shared_ptr<SingleInstance>& claimed,
                                  const InstanceCommandHandler& on_command) {
  return {"single-instance",
          [on_second_launch, claimed, on_command](Application& app) -> std::expected<void, std::string> {
            auto instance = claimed;
            if (!instance) {
              auto taken = SingleInstance::claim_or_hand_over(app.config().identity.identifier);
              if (!taken) return std::unexpected(taken.error());
              instance = std::move(*taken);
            }
            // The claim lives, and hand-overs arrive, for as long as the application does.
            auto connection = std::make_shared<Connection>(std::move(instance));
            app.manage(connection);
            // A launch that hands over while this one is still starting has been told it was taken,
            // and ends: its hand-over is kept until there is a window to bring forward.
            app.when_ready([&app, connection, on_second_launch, on_command] {
              connection->connect([&app, on_second_launch, on_command](const platform::HandOver& hand_over) {
                if (!hand_over.command.empty()) {
                  log_info(log_target, "another launch sent the command " + hand_over.command);
                  const auto answer = hand_over.answer ? hand_over.answer : [](const auto&) {};
                  if (on_command) {
                    on_command(app, hand_over.command, answer);
                  } else {
                    answer(std::unexpected(std::string("this instance takes no commands")));
                  }
                  return;
                }
                log_info(log_target, "another launch handed over (working directory " + hand_over.cwd + ")");
                // Whoever started the later launch did it just now: the window it brings forward
                // may take the focus on the strength of that launch.
                const platform::Activation activation{.timestamp = 0, .token = hand_over.activation_token};
                if (on_second_launch) on_second_launch(app, hand_over.args, hand_over.cwd, activation);
              });
            });
            return {};
          }};
}

}  // namespace dusklight::shell
