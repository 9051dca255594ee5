#pragma once
// The version of Windows this process runs on.

#include <windows.h>

namespace dusklight::platform::windows_backend {

struct OsVersion {
  DWORD major = 0;
  DWORD minor = 0;
  DWORD build = 0;
};

// Read with RtlGetVersion, which tells the truth; GetVersionEx answers what the executable's
// manifest claims to support.
OsVersion os_version();

}  // namespace dusklight::platform::windows_backend
