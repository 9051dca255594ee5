#include "shell/facilities.hpp"

namespace dusklight::shell {

Facility single_instance_facility(const std::function<void(Application&, const std::vector<std::string>&,
                                                           const std::string&)>& /*on_second_launch*/) {
  return {"single-instance", [](Application&) -> std::expected<void, std::string> { return {}; }};
}

}  // namespace dusklight::shell
