// dusklight.exe as a user starts it, in a Wine prefix that has no WebView2 Runtime: it must say
// so, in a message box and on its fatal line, log it, and stop with a failure status. And the
// executable's resources as Explorer and the loader read them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support.hpp"

namespace dusklight::windows_tests {
namespace {

namespace fs = std::filesystem;

std::wstring program_path() {
  std::wstring path = platform::windows_backend::own_executable();
  path.resize(path.find_last_of(L"\\/") + 1);
  return path + L"dusklight.exe";
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Found {
  HWND dialog = nullptr;
  std::vector<HWND> visible;  // the process's other visible top-level windows
};

Found windows_of(DWORD process) {
  Found found;
  struct Search {
    DWORD process;
    Found* found;
  } search{process, &found};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != s.process || IsWindowVisible(window) == FALSE) return TRUE;
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (std::wstring_view(name) == L"#32770") {
          s.found->dialog = window;
        } else {
          s.found->visible.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return found;
}

// Every text of the dialog's controls, one after the other.
std::string dialog_text(HWND dialog) {
  std::wstring text;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t buffer[1024] = {};
        GetWindowTextW(child, buffer, 1024);
        *reinterpret_cast<std::wstring*>(data) += std::wstring(buffer) + L"\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return narrow(text);
}

TEST(Program, WithoutTheWebViewRuntimeItSaysSoLogsItAndStops) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const fs::path work = fs::path(temp) / L"dusklight-program-test";
  fs::create_directories(work);
  // The folder target is "\logs" on the working directory's drive; the per-user file is under
  // the local application data.
  const fs::path folder_log = work.root_path() / L"logs" / L"app.log.log";
  wchar_t local[MAX_PATH] = {};
  ASSERT_NE(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0U);
  const fs::path user_log = fs::path(local) / L"com.Dusklight.cn" / L"logs" / L"Dusklight.log";
  std::error_code ignored;
  fs::remove(folder_log, ignored);
  fs::remove(user_log, ignored);

  // Standard output and standard error on one pipe, read while the program runs.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, &inherit, 0));
  const UniqueHandle output(read);
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = write;
  PROCESS_INFORMATION info{};
  std::wstring line = L"\"" + program_path() + L"\"";
  const BOOL created =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, work.c_str(), &startup, &info);
  CloseHandle(write);
  ASSERT_TRUE(created) << platform::windows_backend::last_error_text();
  CloseHandle(info.hThread);
  const UniqueHandle process(info.hProcess);
  std::string printed;
  std::thread reader([&] { printed = read_all(output.get()); });

  // The message box comes up; nothing else of the program shows.
  Found found;
  for (int i = 0; i < 600 && !found.dialog; ++i) {
    if (WaitForSingleObject(process.get(), 50) == WAIT_OBJECT_0) break;
    found = windows_of(info.dwProcessId);
  }
  ASSERT_NE(found.dialog, nullptr) << "no message box; the program printed:\n" << printed;
  EXPECT_TRUE(found.visible.empty());
  const std::string text = dialog_text(found.dialog);
  EXPECT_NE(text.find("Microsoft Edge WebView2 Runtime is not installed"), std::string::npos) << text;
  wchar_t title[64] = {};
  GetWindowTextW(found.dialog, title, 64);
  EXPECT_EQ(std::wstring_view(title), L"Dusklight");

  // A second launch meanwhile hands over to it and ends, without touching the log files the
  // first one holds open, however large they have grown (the start deletes an oversized one).
  {
    std::ofstream grow(folder_log, std::ios::binary | std::ios::app);
    grow << std::string(50000, '.') << '\n';
  }
  const auto size_before = fs::file_size(folder_log, ignored);
  ASSERT_GT(size_before, 50000U);
  auto second = start(L"\"" + program_path() + L"\"", work.wstring());
  ASSERT_TRUE(second.process);
  EXPECT_EQ(wait_exit(second.process.get()), 0);
  // Kept whole; the running instance logs the hand-over after it.
  EXPECT_GE(fs::file_size(folder_log, ignored), size_before);
  EXPECT_EQ(WaitForSingleObject(process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the first one stopped";

  // The user closes it; the program stops with a failure status and its fatal line.
  PostMessageW(found.dialog, WM_COMMAND, IDOK, 0);
  const int status = wait_exit(process.get());
  reader.join();
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1) << "the program did not end after the message box";
  EXPECT_NE(printed.find("error while running dusklight application: cannot create window main: the WebView2 "
                         "Runtime is not installed"),
            std::string::npos)
      << printed;

  for (const auto& file : {folder_log, user_log}) {
    EXPECT_NE(read_text(file).find("[ERROR] the WebView2 Runtime is not installed"), std::string::npos)
        << narrow(file.wstring());
  }
}

// --- resources

struct Module {
  explicit Module(const std::wstring& path)
      : handle(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~Module() {
    if (handle != nullptr) FreeLibrary(handle);
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  std::string_view resource(LPCWSTR name, LPCWSTR type) const {
    HRSRC found = FindResourceW(handle, name, type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(handle, found);
    return {static_cast<const char*>(LockResource(loaded)), SizeofResource(handle, found)};
  }
  HMODULE handle;
};

TEST(Program, CarriesItsVersionBlock) {
  const std::wstring path = program_path();
  DWORD ignored = 0;
  std::vector<char> block(GetFileVersionInfoSizeW(path.c_str(), &ignored));
  ASSERT_FALSE(block.empty());
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(block.size()), block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
  EXPECT_EQ(fixed->dwFileVersionMS, (1U << 16U) | 5U);
  EXPECT_EQ(fixed->dwFileVersionLS, 1U << 16U);
  EXPECT_EQ(fixed->dwProductVersionMS, (1U << 16U) | 5U);
  EXPECT_EQ(fixed->dwProductVersionLS, 1U << 16U);

  WORD* translation = nullptr;
  ASSERT_TRUE(
      VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &size));
  ASSERT_GE(size, 4U);
  EXPECT_EQ(translation[0], 0x0000);  // language neutral
  EXPECT_EQ(translation[1], 0x04B0);  // Unicode

  for (const auto* key : {L"FileVersion", L"ProductVersion"}) {
    wchar_t* value = nullptr;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + key;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &size)) << narrow(key);
    EXPECT_EQ(std::wstring_view(value), L"1.5.1") << narrow(key);
  }
}

TEST(Program, CarriesItsManifestAndIcon) {
  const Module program(program_path());
  ASSERT_NE(program.handle, nullptr);
  const std::string manifest(program.resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)));  // RT_MANIFEST
  for (const char* part : {R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")", "PerMonitorV2", "true/pm",
                           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }

  // The icon group 32512: one 48 x 48 image of 32 bits, whose pixels are the program's icon.
  const auto group = program.resource(MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_GE(group.size(), 6U + 14U);
  const auto* bytes = reinterpret_cast<const unsigned char*>(group.data());
  EXPECT_EQ(bytes[4] | (bytes[5] << 8), 1);     // one image
  EXPECT_EQ(bytes[6], 48);                      // width
  EXPECT_EQ(bytes[7], 48);                      // height
  EXPECT_EQ(bytes[12] | (bytes[13] << 8), 32);  // bits per pixel
  const int id = bytes[18] | (bytes[19] << 8);
  const auto image = program.resource(MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));  // RT_ICON
  ASSERT_EQ(image.size(), 40U + 48U * 48U * 4U + 48U * 8U);

  HICON icon = static_cast<HICON>(LoadImageW(program.handle, MAKEINTRESOURCEW(32512), IMAGE_ICON, 48, 48, 0));
  EXPECT_NE(icon, nullptr);
  if (icon != nullptr) DestroyIcon(icon);
}

}  // namespace
}  // namespace dusklight::windows_tests
