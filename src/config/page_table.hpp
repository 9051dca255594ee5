#pragma once
// The settings page compiled into the program: a table of Brotli-compressed files keyed by their
// request path. The table itself is generated at build time from the page build.

#include <cstddef>
#include <span>
#include <string_view>

namespace dusklight::config {

struct EmbeddedFile {
  std::string_view path;                  // "/index.html", "/assets/index-<hash>.js", ...
  std::string_view content_type;          // from the file name's extension
  std::span<const unsigned char> brotli;  // the bytes as stored: see `compressed`
  std::size_t served_size;                // size after decompression
  // False in a table made for a target without a Brotli decoder: the bytes are served as they are.
  bool compressed = true;
};

std::span<const EmbeddedFile> embedded_page();

// The default window icon: 48 x 48 pixels, 8-bit RGBA, row by row from the top.
std::span<const unsigned char> default_window_icon_rgba();

}  // namespace dusklight::config
