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
// running instance may take the focus on the launcher's behalf.
struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
  std::string activation_token;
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

}  // namespace dusklight::platform
