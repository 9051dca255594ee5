#include "platform/linux/engine_memory.hpp"

#include <sys/mman.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>

namespace dusklight::platform::linux_backend {

namespace {

// The figure of a "Name:   1234 kB" line of smaps, or nothing.
std::size_t kib_of(std::string_view line) {
  const auto digits = line.find_first_of("0123456789");
  std::size_t kib = 0;
  if (digits != std::string_view::npos) std::from_chars(line.data() + digits, line.data() + line.size(), kib);
  return kib;
}

struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool read_only = false;
  bool engine = false;
  std::size_t own_kib = 0;  // pages of the host's own in it (changed by it: relocated data)
  std::size_t resident_kib = 0;
};

// The header line "start-end perms offset dev inode   path" of one mapping.
Mapping read_header(std::string_view line) {
  Mapping mapping;
  const auto dash = line.find('-');
  const auto space = line.find(' ');
  if (dash == std::string_view::npos || space == std::string_view::npos || dash > space) return mapping;
  std::from_chars(line.data(), line.data() + dash, mapping.start, 16);
  std::from_chars(line.data() + dash + 1, line.data() + space, mapping.end, 16);
  const std::string_view perms = line.substr(space + 1, 4);
  mapping.read_only = perms.size() == 4 && perms[0] == 'r' && perms[1] == '-';
  if (const auto slash = line.find('/'); slash != std::string_view::npos) {
    mapping.engine = is_engine_library(line.substr(slash));
  }
  return mapping;
}

std::size_t give_back(const Mapping& mapping) {
  if (!mapping.engine || !mapping.read_only || mapping.own_kib != 0 || mapping.resident_kib == 0) return 0;
  if (mapping.end <= mapping.start) return 0;
  // The mapping is private and read-only, and no page of it differs from the file: dropping them
  // loses nothing, and a later read finds the same bytes in the file (or the page cache).
  void* start = reinterpret_cast<void*>(mapping.start);  // NOLINT(performance-no-int-to-ptr): from our own map
  if (madvise(start, mapping.end - mapping.start, MADV_DONTNEED) != 0) return 0;
  return mapping.resident_kib * 1024;
}

}  // namespace

bool is_engine_library(std::string_view path) {
  if (path.find("/dri/") != std::string_view::npos) return true;
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  static constexpr std::array<std::string_view, 6> prefixes{
      "libwebkit2gtk-", "libjavascriptcoregtk-", "libLLVM", "libgallium", "libflite", "libicu"};
  for (const auto prefix : prefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

std::size_t give_back_engine_code() {
  std::ifstream smaps("/proc/self/smaps");
  std::size_t given = 0;
  Mapping current;
  std::string line;
  bool in_mapping = false;
  while (std::getline(smaps, line)) {
    const std::string_view text = line;
    // A header starts with the address range, in lower-case hexadecimal; the fields of a mapping
    // start with a capital.
    const char first = text.empty() ? ' ' : text.front();
    if ((first >= '0' && first <= '9') || (first >= 'a' && first <= 'f')) {
      if (in_mapping) given += give_back(current);
      current = read_header(text);
      in_mapping = true;
    } else if (text.starts_with("Rss:")) {
      current.resident_kib = kib_of(text);
    } else if (text.starts_with("Anonymous:")) {
      // A page of a private file mapping that the host changed is anonymous from then on.
      current.own_kib = kib_of(text);
    }
  }
  if (in_mapping) given += give_back(current);
  return given;
}

}  // namespace dusklight::platform::linux_backend
