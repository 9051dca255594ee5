// A switch hook as a user would put one in the hooks folder: writes its argument and
// DUSKLIGHT_MODE to a file beside itself named after it with ".ran" added, and ends with 0.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  wchar_t mode[32] = {};
  GetEnvironmentVariableW(L"DUSKLIGHT_MODE", mode, 32);
  const std::wstring record = std::wstring(argv[0]) + L".ran";
  FILE* file = _wfopen(record.c_str(), L"a");
  if (file == nullptr) return 1;
  std::fwprintf(file, L"%ls %ls\n", argc > 1 ? argv[1] : L"-", mode);
  std::fclose(file);
  return 0;
}
