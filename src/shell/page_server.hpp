#pragma once
// Serves the embedded settings page under the page's own origin.

#include <span>
#include <string>
#include <string_view>

#include "config/page_table.hpp"
#include "platform/window.hpp"

namespace dusklight::shell {

// Decodes %XX escapes; a malformed escape is kept as it stands.
std::string percent_decode(std::string_view text);

// The file for a request path. A path not in the table falls back to path + ".html", then
// path + "/index.html", then "/index.html", so every request yields a document and nothing outside
// the table is ever read.
platform::PageResponse serve_page(std::span<const config::EmbeddedFile> table, std::string_view request_path);

}  // namespace dusklight::shell
