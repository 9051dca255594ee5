#pragma once
// Reading a whole file: the one reader every layer uses, so that each says a failure alike.

#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace dusklight::platform {

// The file's bytes, or "cannot read <file>: <the system's reason>".
inline std::expected<std::string, std::string> read_file(const std::filesystem::path& file) {
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    const int error = errno;
    return std::unexpected("cannot read " + file.string() + ": " +
                           (error != 0 ? std::strerror(error) : "it cannot be opened"));
  }
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected("cannot read " + file.string());
  return content;
}

}  // namespace dusklight::platform
