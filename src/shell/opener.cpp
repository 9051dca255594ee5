// Opens web links with the system's default handler, after the opener's address scope allows them.

#include "platform/desktop.hpp"
#include "shell/facilities.hpp"

namespace dusklight::shell {

namespace {

// Placed in every page: a click that would open a link of another origin in a new window opens it
// in the default browser instead. The listener sits on the window, after the page's own, so a
// page that cancels the click keeps it.
constexpr const char* link_click_script = R"js(
(function () {
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link) return;
    var url = new URL(link.href, window.location.href);
    var elsewhere = link.target === "_blank" || event.ctrlKey || event.shiftKey;
    var kinds = ["http:", "https:", "mailto:", "tel:"];
    if (!elsewhere || url.origin === window.location.origin || kinds.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    window.__DUSKLIGHT__.invoke("opener:open_url", { url: url.href }).catch(function () {});
  });
})();
)js";

}  // namespace

Facility opener_facility() {
  return {"opener", [](Application& app) -> std::expected<void, std::string> {
            app.add_page_script(link_click_script);
            app.add_operation("opener:open_url", [](Application&, platform::Window&, const CallContext& context,
                                                    const nlohmann::json& args, const platform::Reply& reply) {
              const auto url = args.find("url");
              if (url == args.end() || !url->is_string()) {
                reply(std::unexpected("opener:open_url: url must be a string"));
                return;
              }
              const auto text = url->get<std::string>();
              if (!context.check_url) {
                reply(std::unexpected("url not allowed on the configured scope: " + excerpt(text)));
                return;
              }
              if (auto allowed = context.check_url(text); !allowed) {
                reply(std::unexpected(allowed.error()));
                return;
              }
              if (auto opened = platform::open_url(text); !opened) {
                reply(std::unexpected(opened.error()));
                return;
              }
              reply("null");
            });
            return {};
          }};
}

}  // namespace dusklight::shell
