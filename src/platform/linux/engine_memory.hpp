// What the host gives back once its page has ended and the web engine is idle in it.

#pragma once

#include <cstddef>
#include <string_view>

namespace dusklight::platform::linux_backend {

// Whether a mapped file is part of the web engine: WebKit, JavaScriptCore, the GL drivers WebKit
// loads and what they load (Mesa's DRI drivers, LLVM), ICU and the speech voices.
bool is_engine_library(std::string_view path);

// Unmaps from the host the pages of the engine's code and read-only data that it has in memory:
// while no page runs, the host runs none of that code. The pages stay in the system's page cache,
// and the next page maps them again from there as it runs. Only mappings that are read-only and
// hold no page of the host's own (the relocated ones) are touched. Returns the bytes given back.
std::size_t give_back_engine_code();

}  // namespace dusklight::platform::linux_backend
