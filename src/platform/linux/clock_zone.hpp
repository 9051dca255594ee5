#pragma once
// The local time zone as the C library reads it (TZ, else /etc/localtime), read afresh each time.

#include <chrono>
#include <optional>

namespace dusklight::platform::linux_backend {

// The local zone's offset from UTC at `moment`.
std::chrono::seconds local_offset_at(std::chrono::sys_seconds moment);

// The next moment after `from` at which the local zone's offset changes; none within the search
// horizon (a zone without daylight saving).
std::optional<std::chrono::sys_seconds> next_local_offset_change(std::chrono::sys_seconds from);

}  // namespace dusklight::platform::linux_backend
