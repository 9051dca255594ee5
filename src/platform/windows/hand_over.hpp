#pragma once
// The single instance on Windows: a named mutex in the session's namespace marks the running
// instance, and a hidden message-only window of it takes a later launch's command line and working
// directory as one WM_COPYDATA message.
//
// The message carries `hand_over_mark` and, as UTF-16, the working directory and then each argument,
// every one followed by a NUL. Anything else (another mark, an odd or empty size, a last unit that
// is not NUL, more than `max_hand_over_bytes`) is not a hand-over and is ignored.
//
// A command for the running instance travels as a message of its own kind: `command_mark` and the
// command as UTF-16 with a NUL. An older instance does not know the mark and answers FALSE.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/single_instance.hpp"

namespace dusklight::platform::windows_backend {

constexpr ULONG_PTR hand_over_mark = 0x444B4C48;  // "DKLH"
constexpr ULONG_PTR command_mark = 0x444B4C43;    // "DKLC"
constexpr DWORD max_hand_over_bytes = 1U << 20;
constexpr const wchar_t* hand_over_window_class = L"DusklightSingleInstance";

// The name both the mutex and the window go by: the identifier and the user's security identifier,
// so that another user started in the same session ("Run as") keeps an instance of their own.
std::wstring instance_key(std::string_view identifier);

// The message's payload for `hand_over`.
std::wstring encode_hand_over(const HandOver& hand_over);

// The hand-over a WM_COPYDATA message carries (a launch's, or a command), or nothing when it is
// not one.
std::optional<HandOver> decode_hand_over(const COPYDATASTRUCT& message);

}  // namespace dusklight::platform::windows_backend
