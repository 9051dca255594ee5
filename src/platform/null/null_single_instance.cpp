// The null platform's single instance: claims live in this process's memory, one per identifier,
// and a later claim hands over at once, on the calling thread (the null loop's UI thread in tests).

#include <map>
#include <mutex>

#include "platform/null/null_tray.hpp"
#include "platform/single_instance.hpp"

namespace dusklight::platform {

namespace {

struct Session {
  std::mutex mutex;
  std::map<std::string, std::function<void(HandOver)>, std::less<>> holders;
  HandOver own{.args = {"dusklight"}, .cwd = "/", .activation_token = "", .command = ""};
};

Session& session() {
  static Session instance;
  return instance;
}

class NullClaim final : public SingleInstanceClaim {
 public:
  explicit NullClaim(std::string identifier) : identifier_(std::move(identifier)) {}
  ~NullClaim() override {
    const std::lock_guard lock(session().mutex);
    session().holders.erase(identifier_);
  }
  NullClaim(const NullClaim&) = delete;
  NullClaim& operator=(const NullClaim&) = delete;

 private:
  std::string identifier_;
};

}  // namespace

void null_backend::set_hand_over(HandOver hand_over) {
  const std::lock_guard lock(session().mutex);
  session().own = std::move(hand_over);
}

std::expected<InstanceRole, std::string> claim_single_instance(std::string_view identifier,
                                                               std::function<void(HandOver)> on_hand_over) {
  std::function<void(HandOver)> holder;
  HandOver own;
  {
    const std::lock_guard lock(session().mutex);
    const auto it = session().holders.find(identifier);
    if (it == session().holders.end()) {
      session().holders.emplace(std::string(identifier), std::move(on_hand_over));
      return std::make_unique<NullClaim>(std::string(identifier));
    }
    holder = it->second;
    own = session().own;
  }
  holder(std::move(own));
  return HandedOver{};
}

std::expected<CommandDelivery, std::string> send_instance_command(std::string_view identifier,
                                                                  std::string_view command) {
  std::function<void(HandOver)> holder;
  {
    const std::lock_guard lock(session().mutex);
    const auto it = session().holders.find(identifier);
    if (it == session().holders.end()) return CommandDelivery::no_instance;
    holder = it->second;
  }
  holder(HandOver{.args = {}, .cwd = "", .activation_token = "", .command = std::string(command)});
  return CommandDelivery::delivered;
}

}  // namespace dusklight::platform
