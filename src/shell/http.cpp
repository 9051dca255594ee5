#include "shell/facilities.hpp"

namespace dusklight::shell {

Facility http_facility() {
  return {"http", [](Application&) -> std::expected<void, std::string> { return {}; }};
}

}  // namespace dusklight::shell
