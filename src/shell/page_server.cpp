#include "shell/page_server.hpp"

#if __has_include(<brotli/decode.h>)
#include <brotli/decode.h>
#define DUSKLIGHT_HAS_BROTLI 1
#endif

#include <algorithm>
#include <optional>

#include "shell/logging.hpp"

namespace dusklight::shell {

namespace {

constexpr std::string_view log_target = "dusklight::shell::page";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const config::EmbeddedFile* find(std::span<const config::EmbeddedFile> table, std::string_view path) {
  const auto it = std::find_if(table.begin(), table.end(), [&](const auto& file) { return file.path == path; });
  return it == table.end() ? nullptr : &*it;
}

std::optional<std::string> decompress(const config::EmbeddedFile& file) {
  if (!file.compressed) {
    if (file.brotli.size() != file.served_size) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(file.brotli.data()), file.brotli.size());
  }
#ifdef DUSKLIGHT_HAS_BROTLI
  std::string body(file.served_size, '\0');
  size_t size = body.size();
  const auto result =
      BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &size, reinterpret_cast<uint8_t*>(body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.served_size) return std::nullopt;
  return body;
#else
  return std::nullopt;
#endif
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

platform::PageResponse serve_page(std::span<const config::EmbeddedFile> table, std::string_view request_path) {
  std::string path = percent_decode(request_path);
  if (path.empty() || path == "/") path = "/index.html";

  const config::EmbeddedFile* file = find(table, path);
  for (const std::string& next : {path + ".html", path + "/index.html", std::string("/index.html")}) {
    if (file != nullptr) break;
    log_debug(log_target, "asset " + path + " not found; fallback to " + next);
    path = next;
    file = find(table, path);
  }
  if (file == nullptr) return {"text/plain", "the page is missing from this build"};
  auto body = decompress(*file);
  if (!body) {
    log_error(log_target, "cannot decompress " + path);
    return {"text/plain", "the page is damaged in this build"};
  }
  // Which files the page asked for is its network log: it shows what a hidden page has loaded.
  log_debug(log_target, "served " + path);
  return {std::string(file->content_type), std::move(*body)};
}

}  // namespace dusklight::shell
