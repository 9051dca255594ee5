// A hidden top-level window in a process of its own that counts the "ImmersiveColorSet" setting
// changes broadcast to it. Signals the event named by its first argument once the window exists;
// when the event named by its second argument is set, it ends with the count as its exit status.
#include <windows.h>

#include <cwchar>

namespace {

int immersive_changes = 0;

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SETTINGCHANGE && lparam != 0 &&
      std::wcscmp(reinterpret_cast<const wchar_t*>(lparam), L"ImmersiveColorSet") == 0) {
    ++immersive_changes;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 100;
  WNDCLASSEXW type{};
  type.cbSize = sizeof(type);
  type.lpfnWndProc = &procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = L"DusklightBroadcastReceiver";
  if (RegisterClassExW(&type) == 0) return 101;
  // Top-level and never shown: broadcasts reach hidden windows too.
  if (CreateWindowExW(0, type.lpszClassName, L"receiver", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                      type.hInstance, nullptr) == nullptr) {
    return 102;
  }
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
  HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
  if (ready == nullptr || stop == nullptr) return 103;
  SetEvent(ready);
  for (;;) {
    const DWORD woke = MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) DispatchMessageW(&message);
    if (woke == WAIT_OBJECT_0) return immersive_changes;
  }
}
