// Giving back the engine's code once no page runs: which files count as the engine's, and that a
// mapping of one loses its pages in the host but not a byte of what it reads.

#include "platform/linux/engine_memory.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace dusklight::platform::linux_backend {
namespace {

TEST(EngineMemory, TheEnginesFilesAreKnownByNameAndFolder) {
  const struct {
    const char* path;
    bool engine;
  } cases[] = {
      {"/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0.19.9", true},
      {"/usr/lib/x86_64-linux-gnu/libjavascriptcoregtk-4.1.so.0", true},
      {"/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", true},
      {"/usr/lib/x86_64-linux-gnu/dri/iris_dri.so", true},
      {"/usr/lib/x86_64-linux-gnu/libflite_cmu_us_awb.so.1", true},
      {"/usr/lib/x86_64-linux-gnu/libicudata.so.72", true},
      {"/usr/lib/x86_64-linux-gnu/libgtk-3.so.0", false},
      {"/usr/lib/x86_64-linux-gnu/libc.so.6", false},
      {"/work/build/dusklight", false},
      {"/home/someone/libwebkit2gtk-notes.txt/other", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_engine_library(c.path), c.engine) << c.path;
}

// The resident size of the mapping at `address`, from the host's own smaps, in KiB.
std::size_t resident_kib(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2 && line.find('-') < line.find(' ')) {
      inside = at >= start && at < end;
    } else if (inside && line.starts_with("Rss:")) {
      return std::stoul(line.substr(4));
    }
  }
  return 0;
}

TEST(EngineMemory, AReadOnlyMappingOfAnEngineFileGivesItsPagesBackAndReadsTheSameButAChangedOneKeepsThem) {
  const auto folder = std::filesystem::temp_directory_path() / ("dusklight-engine-" + std::to_string(getpid())) / "dri";
  std::filesystem::create_directories(folder);
  const auto file = folder / "test_dri.so";
  const std::size_t size = 64 * 4096;
  {
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7));
  }
  const int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto* bytes = static_cast<const unsigned char*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  // A mapping of the same file the host has written to (as the loader relocates a library's
  // data), once made read-only again: its changed page is the host's own and must stay.
  auto* relocated = static_cast<unsigned char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
  close(fd);
  ASSERT_NE(bytes, MAP_FAILED);
  ASSERT_NE(relocated, MAP_FAILED);
  relocated[0] = 0xAB;
  ASSERT_EQ(mprotect(relocated, 4096, PROT_READ), 0);
  unsigned sum = 0;
  for (std::size_t i = 0; i < size; i += 4096) sum += bytes[i];
  ASSERT_EQ(resident_kib(bytes), size / 1024);

  EXPECT_GE(give_back_engine_code(), size);
  EXPECT_EQ(resident_kib(bytes), 0U);
  unsigned again = 0;
  for (std::size_t i = 0; i < size; i += 4096) again += bytes[i];
  EXPECT_EQ(again, sum);
  for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 7)) << i;
  EXPECT_EQ(relocated[0], 0xAB);

  munmap(const_cast<unsigned char*>(bytes), size);
  munmap(relocated, 4096);
  std::filesystem::remove_all(folder.parent_path());
}

}  // namespace
}  // namespace dusklight::platform::linux_backend
