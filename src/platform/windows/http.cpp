// The HTTP client facility on Windows. Its transport over WinHTTP is not written yet: every
// operation answers that the facility is not supported here, so the page's requests fail as they
// would with a server out of reach, and nothing is sent.

#include <array>

#include "shell/http.hpp"

namespace dusklight::shell {

std::string base64_encode(std::string_view bytes) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const auto n = (static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16U) |
                   (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8U) |
                   static_cast<unsigned char>(bytes[i + 2]);
    for (const unsigned shift : {18U, 12U, 6U, 0U}) out.push_back(alphabet[(n >> shift) & 63U]);
  }
  if (const auto left = bytes.size() - i; left > 0) {
    unsigned n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16U;
    if (left == 2) n |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8U;
    out.push_back(alphabet[(n >> 18U) & 63U]);
    out.push_back(alphabet[(n >> 12U) & 63U]);
    out.push_back(left == 2 ? alphabet[(n >> 6U) & 63U] : '=');
    out.push_back('=');
  }
  return out;
}

Facility http_facility(HttpOptions /*options*/) {
  return {"http", [](Application& app) -> std::expected<void, std::string> {
            for (const char* name : {"http:fetch", "http:fetch_send", "http:fetch_read_body", "http:fetch_cancel"}) {
              app.add_operation(name, [name](Application&, platform::Window&, const CallContext&, const nlohmann::json&,
                                             const platform::Reply& reply) {
                reply(std::unexpected(std::string(name) + ": not supported on this platform"));
              });
            }
            return {};
          }};
}

Facility http_facility() { return http_facility(HttpOptions{}); }

}  // namespace dusklight::shell
