#pragma once
// A Windows time zone's offset from UTC at a moment, and its next change.

#include <windows.h>

#include <chrono>
#include <optional>

namespace dusklight::platform::windows_backend {

// The offset of `zone` from UTC at `moment`, by the zone's rules for that moment's year.
std::chrono::seconds zone_offset_at(const DYNAMIC_TIME_ZONE_INFORMATION& zone, std::chrono::sys_seconds moment);

// The next moment after `from` at which `zone`'s offset changes; none within the search horizon.
std::optional<std::chrono::sys_seconds> next_zone_offset_change(const DYNAMIC_TIME_ZONE_INFORMATION& zone,
                                                                std::chrono::sys_seconds from);

}  // namespace dusklight::platform::windows_backend
