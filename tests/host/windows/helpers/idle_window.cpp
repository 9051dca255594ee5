// A hidden window that waits until it is killed; scripts/test-windows.sh keeps one running so Wine's
// desktop process stays up between test processes.
#include <windows.h>

int wmain() {
  HWND window = CreateWindowExW(0, L"STATIC", L"idle", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return 1;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
