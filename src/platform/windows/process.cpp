// The user's programs on Windows: .exe files judged by their owner and their access list, started
// with CreateProcessW from a command line quoted the way the C runtime reads it back, in a job
// object, so that ending one at its time limit ends what it started as well.

// windows.h comes before the other system headers, which build on it.
#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <cwctype>
#include <thread>

#include "platform/process.hpp"
#include "platform/system.hpp"
#include "platform/windows/win32.hpp"

namespace dusklight::platform {

namespace {

using windows_backend::error_text;
using windows_backend::last_error_text;
using windows_backend::LocalMemory;
using windows_backend::token_user;
using windows_backend::UniqueHandle;
using windows_backend::widen;

constexpr std::size_t max_output_bytes = std::size_t{64} * 1024;
constexpr DWORD write_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | WRITE_DAC |
                               WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL;

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

// The user, the system and the machine's administrators may write a user's programs; a file an
// elevated administrator made is owned by the administrators' group.
bool trusted(PSID sid, PSID user) {
  return EqualSid(sid, user) != FALSE || is_well_known(sid, WinLocalSystemSid) ||
         is_well_known(sid, WinBuiltinAdministratorsSid) || is_well_known(sid, WinCreatorOwnerSid);
}

// `text` as one argument of a command line: quoted when it has to be, with the backslashes before
// a quote doubled, so that CommandLineToArgvW and the C runtime read back exactly `text`.
std::wstring quoted(const std::wstring& text) {
  if (!text.empty() && text.find_first_of(L" \t\n\v\"") == std::wstring::npos) return text;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::wstring name_of(std::wstring_view entry) {
  // "=C:=C:\\..." entries keep their leading "=" in the name.
  const auto equals = entry.find(L'=', 1);
  std::wstring name(entry.substr(0, equals));
  std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return std::towupper(c); });
  return name;
}

// This process's environment with `extra` laid over it, sorted by name as Windows keeps it, as
// one block of NUL-terminated entries.
std::wstring environment_with(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::wstring> entries;
  std::vector<std::wstring> replaced;
  replaced.reserve(extra.size());
  for (const auto& [name, value] : extra) replaced.push_back(name_of(widen(name)));
  if (wchar_t* block = GetEnvironmentStringsW(); block != nullptr) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      if (std::find(replaced.begin(), replaced.end(), name_of(entry)) == replaced.end()) entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : extra) entries.push_back(widen(name) + L"=" + widen(value));
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::wstring& a, const std::wstring& b) { return name_of(a) < name_of(b); });
  std::wstring joined;
  for (const auto& entry : entries) {
    joined += entry;
    joined += L'\0';
  }
  joined += L'\0';
  return joined;
}

// Reads what the pipe holds now, without waiting; false once every writer has closed it.
bool read_available(HANDLE pipe, std::string& output) {
  for (;;) {
    DWORD available = 0;
    if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) == FALSE) return false;
    if (available == 0) return true;
    std::string chunk(std::min<DWORD>(available, 4096), '\0');
    DWORD got = 0;
    if (ReadFile(pipe, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) == FALSE) return false;
    output.append(chunk, 0, std::min<std::size_t>(got, max_output_bytes - std::min(max_output_bytes, output.size())));
  }
}

}  // namespace

std::expected<std::filesystem::path, std::string> hooks_folder() {
  auto roaming = roaming_data_folder();
  if (!roaming) return std::unexpected(roaming.error());
  return *roaming / "Dusklight" / "hooks";
}

namespace {

// Whether `file` (a program or a folder) is the user's alone: owned by the user (or the
// administrators), and no one else is allowed to write it.
HookFileKind judge_owner_and_access(const std::filesystem::path& file) {
  PSID owner = nullptr;
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &access, nullptr, &raw) != ERROR_SUCCESS) {
    return HookFileKind::not_owned;
  }
  const LocalMemory<void> descriptor(raw);
  const auto user_buffer = token_user();
  if (user_buffer.empty() || owner == nullptr) return HookFileKind::not_owned;
  PSID user = reinterpret_cast<const TOKEN_USER*>(user_buffer.data())->User.Sid;
  if (EqualSid(owner, user) == FALSE && !is_well_known(owner, WinBuiltinAdministratorsSid)) {
    return HookFileKind::not_owned;
  }
  // No access list at all lets everyone do everything.
  if (access == nullptr) return HookFileKind::writable_by_others;
  for (DWORD i = 0; i < access->AceCount; ++i) {
    void* entry = nullptr;
    if (GetAce(access, i, &entry) == FALSE) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & write_rights) != 0 && !trusted(sid, user)) return HookFileKind::writable_by_others;
  }
  return HookFileKind::runnable;
}

}  // namespace

HookFile::~HookFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

HookFile& HookFile::operator=(HookFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    kind_ = other.kind_;
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

std::expected<void, std::string> check_hooks_folder(const std::filesystem::path& folder) {
  switch (judge_owner_and_access(folder)) {
    case HookFileKind::not_owned:
      return std::unexpected(folder.string() + " belongs to another user");
    case HookFileKind::writable_by_others:
      return std::unexpected("others may write to " + folder.string());
    default:
      return {};
  }
}

HookFile open_hook_file(const std::filesystem::path& file) {
  std::error_code error;
  std::wstring extension = file.extension().wstring();
  std::transform(extension.begin(), extension.end(), extension.begin(), [](wchar_t c) { return std::towlower(c); });
  // Only programs start without a shell: a script would need its interpreter.
  if (!std::filesystem::is_regular_file(file, error) || extension != L".exe")
    return HookFile(HookFileKind::not_a_program);
  // Held open, sharing only reading, from the check until it has started: no one may write,
  // rename or remove it meanwhile, so the file judged is the file started.
  HANDLE opened =
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return HookFile(HookFileKind::not_a_program);
  HookFile held(HookFileKind::runnable, file, reinterpret_cast<std::intptr_t>(opened));
  const auto kind = judge_owner_and_access(file);
  if (kind != HookFileKind::runnable) return HookFile(kind);
  return held;
}

std::expected<ProcessOutcome, std::string> run_program(
    const HookFile& hook, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& extra_env, std::chrono::milliseconds limit) {
  if (hook.kind() != HookFileKind::runnable || hook.handle() == -1) {
    return std::unexpected(std::string("cannot start it: it was not opened as a program"));
  }
  const std::filesystem::path& program = hook.path();
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (CreatePipe(&read_raw, &write_raw, &inheritable, 0) == FALSE) {
    return std::unexpected("cannot make a pipe: " + last_error_text());
  }
  const UniqueHandle reading(read_raw);
  UniqueHandle writing(write_raw);
  SetHandleInformation(reading.get(), HANDLE_FLAG_INHERIT, 0);
  UniqueHandle nothing(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));

  // Only the pipe and the empty input are handed down, whatever else this process holds.
  std::vector<HANDLE> handed{writing.get(), nothing.get()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<BYTE> attribute_buffer(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
  if (InitializeProcThreadAttributeList(attributes, 1, 0, &size) == FALSE ||
      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed.data(),
                                handed.size() * sizeof(HANDLE), nullptr, nullptr) == FALSE) {
    return std::unexpected("cannot prepare the handles: " + last_error_text());
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nothing.get();
  startup.StartupInfo.hStdOutput = writing.get();
  startup.StartupInfo.hStdError = writing.get();
  startup.lpAttributeList = attributes;

  std::wstring command_line = quoted(program.wstring());
  for (const auto& arg : args) command_line += L" " + quoted(widen(arg));
  std::wstring environment = environment_with(extra_env);
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION kill_on_close{};
  kill_on_close.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;

  PROCESS_INFORMATION started{};
  const BOOL created =
      CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT,
                     environment.data(), nullptr, &startup.StartupInfo, &started);
  const DWORD start_error = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  writing.reset();
  nothing.reset();
  if (created == FALSE) return std::unexpected("cannot start it: " + error_text(start_error));
  const UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);
  // In the job before it runs, so that nothing it starts escapes the job.
  if (job) {
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &kill_on_close, sizeof(kill_on_close));
    AssignProcessToJobObject(job.get(), process.get());
  }
  ResumeThread(thread.get());

  ProcessOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool open = true;
  bool ended = false;
  // The output is read while it runs (a full pipe would stall it); what it started may keep the
  // pipe open after it ended, so its end, not the pipe's, ends the wait.
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    if (open) open = read_available(reading.get(), outcome.output);
    ended = WaitForSingleObject(process.get(), 20) == WAIT_OBJECT_0;
  }
  if (!ended) {
    outcome.timed_out = true;
    if (job) TerminateJobObject(job.get(), 1);
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
  }
  if (open) read_available(reading.get(), outcome.output);
  DWORD code = 0;
  if (!outcome.timed_out && GetExitCodeProcess(process.get(), &code) != FALSE) {
    outcome.exit_code = static_cast<int>(code);
  }
  // Left running: what it started and left behind when it ended by itself.
  if (job && ended) {
    kill_on_close.BasicLimitInformation.LimitFlags = 0;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &kill_on_close, sizeof(kill_on_close));
  }
  return outcome;
}

}  // namespace dusklight::platform
