#pragma once
// The program's single-instance claim, taken by itself at the very start: before the display is
// opened and before the log starts, so that a later launch hands over needing neither, and
// touches no file of the running instance.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/single_instance.hpp"

namespace dusklight::shell {

class SingleInstance {
 public:
  using Handler = std::function<void(const platform::HandOver&)>;

  // Claims the single instance for `identifier`. When another instance holds it, this launch's
  // command line and working directory are handed to it and the process ends here with status 0,
  // after one line on standard output. An error means neither could be done.
  static std::expected<std::shared_ptr<SingleInstance>, std::string> claim_or_hand_over(std::string_view identifier);

  // Where hand-overs go from now on; an empty handler keeps them until the next one is set. Those
  // that arrived while there was none are handed to the new handler at once. UI thread.
  void set_handler(const Handler& handler);

 private:
  struct Relay {
    std::mutex mutex;
    Handler handler;
    std::vector<platform::HandOver> waiting;
    void receive(platform::HandOver hand_over);
  };

  SingleInstance() = default;

  std::shared_ptr<Relay> relay_ = std::make_shared<Relay>();
  std::unique_ptr<platform::SingleInstanceClaim> claim_;
};

}  // namespace dusklight::shell
