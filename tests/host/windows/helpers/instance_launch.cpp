// A launch of the single instance in a process of its own:
//
//   instance_launch IDENTIFIER [--hold] [ARGS...]
//
// Ends with 0 when it handed over to a running instance, 3 when it became the instance itself
// (with --hold it then prints "claimed" and stays until it is killed), 2 on an error.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <variant>

#include "platform/single_instance.hpp"
#include "platform/windows/win32.hpp"

int wmain(int argc, wchar_t** argv) {
  using dusklight::platform::windows_backend::narrow;
  if (argc < 2) return 100;
  const bool hold = argc > 2 && std::wcscmp(argv[2], L"--hold") == 0;
  auto role = dusklight::platform::claim_single_instance(narrow(argv[1]), [](auto) {});
  if (!role) {
    std::fprintf(stderr, "%s\n", role.error().c_str());
    return 2;
  }
  if (std::holds_alternative<dusklight::platform::HandedOver>(*role)) return 0;
  if (!hold) return 3;
  std::puts("claimed");
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 3;
}
