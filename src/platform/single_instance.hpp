#pragma once
// One running instance of the program per user session: the first process holds a claim keyed by
// the program's identifier; a later one hands its command line to the holder instead of starting.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dusklight::platform {

// What a later launch passes on: its arguments (the program's own path first), its working
// directory and the activation token its launcher gave it (empty when none), with which the
// running instance may take the focus on the launcher's behalf. A launch that asks the running
// instance to do something ("light", "dark", "toggle") passes that command alone, in a message of
// its own kind: an instance that does not know the kind refuses it rather than take it for a
// plain launch.
// How a command ended, for the launch that sent it: nothing, or the error's text. Any thread.
using CommandAnswer = std::function<void(const std::expected<void, std::string>& outcome)>;

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
  std::string activation_token;
  std::string command;
  // For a command where the launch waits to hear how it ended: to be called once, after the
  // command was carried out or failed. Where it is empty the launch was answered on receipt.
  CommandAnswer answer;
};

// Held by the running instance for as long as it runs; hand-overs arrive while it lives.
class SingleInstanceClaim {
 public:
  virtual ~SingleInstanceClaim() = default;
};

// Another instance was running and took this process's hand-over; this process should end.
struct HandedOver {};

using InstanceRole = std::variant<std::unique_ptr<SingleInstanceClaim>, HandedOver>;

// Claims the single instance for `identifier`, or hands this process's command line and working
// directory to the instance that holds it. `on_hand_over` runs on the UI thread, once for each
// later launch, while the returned claim lives. An error means neither could be done.
std::expected<InstanceRole, std::string> claim_single_instance(std::string_view identifier,
                                                               std::function<void(HandOver)> on_hand_over);

enum class CommandDelivery {
  delivered,       // the running instance took the command
  no_instance,     // no instance runs
  not_understood,  // an instance runs, but an older one that takes no commands; it did nothing
};

// Hands `command` to the running instance of `identifier`, without ever becoming that instance,
// and waits until it was carried out where the platform can hear that. An error means it failed
// there (its text), or an instance seems to run but could not be reached, or there is no way to
// tell whether one runs (no session bus).
std::expected<CommandDelivery, std::string> send_instance_command(std::string_view identifier,
                                                                  std::string_view command);

// Whether an instance of `identifier` runs now. An error means there is no way to tell.
std::expected<bool, std::string> instance_runs(std::string_view identifier);

}  // namespace dusklight::platform
