// The null platform's single instance: claims live in this process's memory, one per identifier,
// and a later claim hands over at once, on the calling thread (the null loop's UI thread in tests).

#include <chrono>
#include <future>
#include <map>
#include <mutex>

#include "platform/null/null_tray.hpp"
#include "platform/single_instance.hpp"

namespace dusklight::platform {

namespace {

struct Session {
  std::mutex mutex;
  std::map<std::string, std::function<void(HandOver)>, std::less<>> holders;
  HandOver own{.args = {"dusklight"}, .cwd = "/", .activation_token = "", .command = "", .answer = {}};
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
  // Answered as the real session bus answers: once the instance carried it out, or as not carried
  // out when its answer is dropped unused.
  struct Pending {
    std::promise<std::expected<void, std::string>> promise;
    std::once_flag once;
    void answer(const std::expected<void, std::string>& result) {
      std::call_once(once, [&] { promise.set_value(result); });
    }
    ~Pending() { answer(std::unexpected(std::string("the running instance ended before it carried it out"))); }
  };
  auto pending = std::make_shared<Pending>();
  auto outcome = pending->promise.get_future();
  holder(HandOver{.args = {},
                  .cwd = "",
                  .activation_token = "",
                  .command = std::string(command),
                  .answer = [pending](const auto& result) { pending->answer(result); }});
  pending.reset();
  if (outcome.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return std::unexpected(std::string("the running instance did not answer"));
  }
  if (auto result = outcome.get(); !result) return std::unexpected(result.error());
  return CommandDelivery::delivered;
}

std::expected<bool, std::string> instance_runs(std::string_view identifier) {
  const std::lock_guard lock(session().mutex);
  return session().holders.contains(identifier);
}

}  // namespace dusklight::platform
