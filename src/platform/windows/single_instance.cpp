// windows.h comes before the other system headers, which build on it.
#include <windows.h>

#include <sddl.h>
#include <shellapi.h>

#include <deque>
#include <memory>

#include "platform/windows/hand_over.hpp"
#include "platform/windows/win32.hpp"

namespace dusklight::platform {

namespace windows_backend {

namespace {

constexpr UINT run_hand_overs_message = WM_APP + 2;
constexpr UINT hand_over_timeout_ms = 10000;
// A holder that is still starting has its mutex before its window, and one that is ending loses
// its window before its mutex; looking again this often, for this long, waits either out.
constexpr ULONGLONG give_up_after_ms = 15000;
constexpr DWORD retry_pause_ms = 100;

// The user's security identifier as text ("S-1-5-21-..."); empty when it cannot be read.
std::wstring user_sid() {
  std::vector<BYTE> buffer = token_user();
  if (buffer.empty()) return {};
  wchar_t* raw_text = nullptr;
  if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &raw_text) == FALSE) return {};
  const LocalMemory<wchar_t> text(raw_text);
  return text.get();
}

HandOver own_hand_over() {
  HandOver hand_over;
  int count = 0;
  if (const LocalMemory<wchar_t*> args(CommandLineToArgvW(GetCommandLineW(), &count)); args) {
    for (int i = 0; i < count; ++i) hand_over.args.push_back(narrow(args.get()[i]));
  }
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  std::wstring cwd(length, L'\0');
  const DWORD written = GetCurrentDirectoryW(length, cwd.data());
  cwd.resize(written < length ? written : 0);
  hand_over.cwd = narrow(cwd);
  return hand_over;
}

// The running instance's side: the mutex it owns and the window later launches find.
class MutexClaim final : public SingleInstanceClaim {
 public:
  static std::expected<std::unique_ptr<MutexClaim>, std::string> create(UniqueHandle mutex, const std::wstring& key,
                                                                        std::function<void(HandOver)> on_hand_over) {
    if (auto registered = register_window_class(hand_over_window_class, &MutexClaim::procedure); !registered) {
      return std::unexpected(registered.error());
    }
    std::unique_ptr<MutexClaim> claim(new MutexClaim(std::move(mutex), std::move(on_hand_over)));
    claim->window_.reset(CreateWindowExW(0, hand_over_window_class, key.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                         GetModuleHandleW(nullptr), claim.get()));
    if (!claim->window_) return std::unexpected("cannot create the single instance's window: " + last_error_text());
    return claim;
  }

  MutexClaim(const MutexClaim&) = delete;
  MutexClaim& operator=(const MutexClaim&) = delete;

  ~MutexClaim() override {
    if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
    window_.reset();
    // Released only by the thread that owns it, the UI thread; elsewhere closing abandons it,
    // which a later launch takes as the end of this instance all the same.
    ReleaseMutex(mutex_.get());
  }

 private:
  MutexClaim(UniqueHandle mutex, std::function<void(HandOver)> on_hand_over)
      : mutex_(std::move(mutex)), on_hand_over_(std::move(on_hand_over)) {}

  // The sender waits for the answer to WM_COPYDATA, so the callback runs later, from the queue.
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* claim = window_owner<MutexClaim>(window, message, lparam);
    if (claim != nullptr && message == WM_COPYDATA) {
      auto hand_over = decode_hand_over(*reinterpret_cast<const COPYDATASTRUCT*>(lparam));
      if (!hand_over) return FALSE;
      claim->pending_.push_back(std::move(*hand_over));
      PostMessageW(window, run_hand_overs_message, 0, 0);
      return TRUE;
    }
    if (claim != nullptr && message == run_hand_overs_message) {
      while (!claim->pending_.empty()) {
        HandOver next = std::move(claim->pending_.front());
        claim->pending_.pop_front();
        if (claim->on_hand_over_) claim->on_hand_over_(std::move(next));
      }
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  UniqueHandle mutex_;
  std::function<void(HandOver)> on_hand_over_;
  UniqueWindow window_;
  std::deque<HandOver> pending_;
};

// This process becomes the running instance, holding `mutex`.
std::expected<InstanceRole, std::string> become_instance(UniqueHandle mutex, const std::wstring& key,
                                                         std::function<void(HandOver)> on_hand_over) {
  auto claim = MutexClaim::create(std::move(mutex), key, std::move(on_hand_over));
  if (!claim) return std::unexpected(claim.error());
  return InstanceRole(std::unique_ptr<SingleInstanceClaim>(std::move(*claim)));
}

// A later launch holds the foreground (the user just started it), and the running instance may
// take it only if the launch passes it on: without that, the instance's SetForegroundWindow is
// refused and its taskbar button only flashes.
void let_instance_come_forward(HWND instance_window) {
  DWORD process = 0;
  GetWindowThreadProcessId(instance_window, &process);
  if (process != 0) AllowSetForegroundWindow(process);
}

// True when the running instance took the hand-over.
bool hand_over_to(HWND window, const std::wstring& payload, ULONG_PTR mark = hand_over_mark) {
  COPYDATASTRUCT message{};
  message.dwData = mark;
  message.cbData = static_cast<DWORD>((payload.size()) * sizeof(wchar_t));
  message.lpData = const_cast<wchar_t*>(payload.data());
  DWORD_PTR answer = FALSE;
  const LRESULT sent = SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message),
                                           SMTO_ABORTIFHUNG | SMTO_BLOCK, hand_over_timeout_ms, &answer);
  return sent != 0 && answer == TRUE;
}

}  // namespace

std::wstring instance_key(std::string_view identifier) {
  std::wstring key = widen(identifier);
  if (const std::wstring sid = user_sid(); !sid.empty()) key += L"." + sid;
  return key;
}

std::wstring encode_hand_over(const HandOver& hand_over) {
  std::wstring payload = widen(hand_over.cwd);
  payload += L'\0';
  for (const auto& arg : hand_over.args) {
    payload += widen(arg);
    payload += L'\0';
  }
  return payload;
}

std::optional<HandOver> decode_hand_over(const COPYDATASTRUCT& message) {
  if ((message.dwData != hand_over_mark && message.dwData != command_mark) || message.lpData == nullptr) {
    return std::nullopt;
  }
  if (message.cbData == 0 || message.cbData % sizeof(wchar_t) != 0 || message.cbData > max_hand_over_bytes) {
    return std::nullopt;
  }
  const std::wstring_view payload(static_cast<const wchar_t*>(message.lpData), message.cbData / sizeof(wchar_t));
  if (payload.back() != L'\0') return std::nullopt;
  HandOver hand_over;
  if (message.dwData == command_mark) {
    hand_over.command = narrow(payload.substr(0, payload.find(L'\0')));
    return hand_over;
  }
  std::size_t start = 0;
  bool first = true;
  while (start < payload.size()) {
    const std::size_t end = payload.find(L'\0', start);
    const std::string part = narrow(payload.substr(start, end - start));
    if (first) {
      hand_over.cwd = part;
      first = false;
    } else {
      hand_over.args.push_back(part);
    }
    start = end + 1;
  }
  return hand_over;
}

}  // namespace windows_backend

std::expected<InstanceRole, std::string> claim_single_instance(std::string_view identifier,
                                                               std::function<void(HandOver)> on_hand_over) {
  using namespace windows_backend;
  const std::wstring key = instance_key(identifier);
  // Local\: one namespace per logon session.
  UniqueHandle mutex(CreateMutexW(nullptr, TRUE, (L"Local\\" + key).c_str()));
  if (!mutex) return std::unexpected("cannot create the single-instance mutex: " + last_error_text());
  if (GetLastError() != ERROR_ALREADY_EXISTS) return become_instance(std::move(mutex), key, std::move(on_hand_over));

  const std::wstring payload = encode_hand_over(own_hand_over());
  const ULONGLONG give_up_at = GetTickCount64() + give_up_after_ms;
  while (GetTickCount64() < give_up_at) {
    if (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, hand_over_window_class, key.c_str()); window != nullptr) {
      let_instance_come_forward(window);
      if (hand_over_to(window, payload)) return InstanceRole(HandedOver{});
    }
    // The holder ended (its mutex is free or abandoned): this process is the instance now.
    const DWORD waited = WaitForSingleObject(mutex.get(), 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      return become_instance(std::move(mutex), key, std::move(on_hand_over));
    }
    Sleep(retry_pause_ms);
  }
  return std::unexpected("the running instance holds the single-instance mutex but does not answer");
}

std::expected<CommandDelivery, std::string> send_instance_command(std::string_view identifier,
                                                                  std::string_view command) {
  using namespace windows_backend;
  const std::wstring key = instance_key(identifier);
  std::wstring payload = widen(command);
  payload += L'\0';
  const ULONGLONG give_up_at = GetTickCount64() + give_up_after_ms;
  while (GetTickCount64() < give_up_at) {
    if (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, hand_over_window_class, key.c_str()); window != nullptr) {
      return hand_over_to(window, payload, command_mark) ? CommandDelivery::delivered : CommandDelivery::not_understood;
    }
    // No window: either no instance runs (no mutex, or one its holder abandoned), or one is still
    // starting and will have its window in a moment.
    if (!instance_runs(identifier).value_or(false)) return CommandDelivery::no_instance;
    Sleep(retry_pause_ms);
  }
  return std::unexpected("the running instance holds the single-instance mutex but does not answer");
}

std::expected<bool, std::string> instance_runs(std::string_view identifier) {
  using namespace windows_backend;
  const UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, (L"Local\\" + instance_key(identifier)).c_str()));
  if (!mutex) return false;
  // A mutex its holder left (ended, or abandoned) is no instance.
  const DWORD waited = WaitForSingleObject(mutex.get(), 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    ReleaseMutex(mutex.get());
    return false;
  }
  return true;
}

}  // namespace dusklight::platform
