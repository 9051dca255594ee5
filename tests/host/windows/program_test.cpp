// dusklight.exe as a user starts it, alone in its folder. In a Wine prefix with no WebView2 Runtime
// it must say so, in a message box and on its fatal line, log it, and stop with a failure status;
// with a stand-in runtime registered and installed as the real one is, it must find and start it.
// And the executable's resources as Explorer and the loader read them.

#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <functional>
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

// A run of dusklight.exe with its standard output and standard error on one pipe, read while it
// runs; ended by force if it is still running when the test lets go of it.
class ProgramRun {
 public:
  ProgramRun(const std::wstring& program, const fs::path& work) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (CreatePipe(&read, &write, &inherit, 0) == FALSE) return;
    output_.reset(read);
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = write;
    PROCESS_INFORMATION info{};
    std::wstring line = L"\"" + program + L"\"";
    const BOOL created =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, work.c_str(), &startup, &info);
    CloseHandle(write);
    if (created == FALSE) return;
    CloseHandle(info.hThread);
    process_.reset(info.hProcess);
    id_ = info.dwProcessId;
    reader_ = std::thread([this] { printed_ = read_all(output_.get()); });
  }
  ~ProgramRun() { printed(); }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  [[nodiscard]] bool started() const { return static_cast<bool>(process_); }
  [[nodiscard]] HANDLE process() const { return process_.get(); }
  [[nodiscard]] DWORD id() const { return id_; }
  // Everything it printed; a program still running is ended first.
  std::string printed() {
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.get(), 1);
      WaitForSingleObject(process_.get(), INFINITE);
    }
    if (reader_.joinable()) reader_.join();
    return printed_;
  }

 private:
  UniqueHandle process_;
  UniqueHandle output_;
  DWORD id_ = 0;
  std::thread reader_;
  std::string printed_;
};

// Waits for the program's message box, or for `done`, or for the program to end.
Found wait_for_dialog(
    const ProgramRun& run, const std::function<bool()>& done = [] { return false; }) {
  Found found;
  for (int i = 0; i < 600 && !found.dialog && !done(); ++i) {
    if (WaitForSingleObject(run.process(), 50) == WAIT_OBJECT_0) break;
    found = windows_of(run.id());
  }
  return found;
}

// --- the runtime: the stand-in runtime built beside the tests (fake_runtime/), installed
// where the runtime's installer puts it and registered where it registers it, and dusklight.exe
// copied alone into a folder of its own.

constexpr const wchar_t* runtime_key =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

enum class Place { per_user, machine_64, machine_32 };

struct Installed {
  Place place;
  std::wstring version;    // the `pv` value
  bool elsewhere = false;  // a `location` value naming a folder of its own, not the installer's default
};

fs::path known_folder(const KNOWNFOLDERID& id) {
  wchar_t* raw = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &raw))) return {};
  fs::path path(raw);
  CoTaskMemFree(raw);
  return path;
}

fs::path scratch(const wchar_t* name) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  return fs::path(temp) / name;
}

// The folder a runtime registered at `place` is installed in.
fs::path install_root(const Installed& installed) {
  if (installed.elsewhere) return scratch(L"dusklight-runtime-elsewhere");
  const fs::path under =
      installed.place == Place::per_user ? known_folder(FOLDERID_LocalAppData) : known_folder(FOLDERID_ProgramFilesX86);
  return under / L"Microsoft" / L"EdgeWebView" / L"Application";
}

// The stand-in library copied into `runtime`, where a runtime keeps its client library; the
// folder it is in, where it writes down its calls.
fs::path install_library(const fs::path& runtime) {
  std::wstring tests = platform::windows_backend::own_executable();
  tests.resize(tests.find_last_of(L"\\/") + 1);
  const fs::path folder = runtime / L"EBWebView" / L"x64";
  fs::create_directories(folder);
  fs::copy_file(fs::path(tests) / L"fake-runtime" / L"EmbeddedBrowserWebView.dll",
                folder / L"EmbeddedBrowserWebView.dll", fs::copy_options::overwrite_existing);
  return folder;
}

void write_key(const Installed& installed) {
  const HKEY root = installed.place == Place::per_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const REGSAM view = installed.place == Place::machine_32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, runtime_key, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const auto set = [&](const wchar_t* name, const std::wstring& value) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  };
  set(L"pv", installed.version);
  if (installed.elsewhere) set(L"location", install_root(installed).wstring());
  RegCloseKey(key);
}

// No runtime registered or installed anywhere, as in a fresh prefix.
void remove_runtimes() {
  RegDeleteKeyExW(HKEY_CURRENT_USER, runtime_key, 0, 0);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, runtime_key, KEY_WOW64_64KEY, 0);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, runtime_key, KEY_WOW64_32KEY, 0);
  std::error_code ignored;
  for (const Place place : {Place::per_user, Place::machine_32}) fs::remove_all(install_root({place, {}}), ignored);
  fs::remove_all(scratch(L"dusklight-runtime-elsewhere"), ignored);
}

// dusklight.exe alone in a new folder.
fs::path lone_program() {
  const fs::path folder = scratch(L"dusklight-alone");
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  fs::copy_file(program_path(), folder / L"dusklight.exe");
  return folder;
}

// An environment variable set for the programs this test starts, and cleared after.
class Variable {
 public:
  Variable(const wchar_t* name, const std::wstring& value) : name_(name) {
    SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
  }
  ~Variable() { SetEnvironmentVariableW(name_, nullptr); }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  const wchar_t* name_;
};

// The stand-in's record of its calls ("runtime_type=0\n..."), or empty when it was not called.
std::string calls_in(const fs::path& library_folder) { return read_text(library_folder / L"calls.txt"); }

TEST(Program, WithoutTheWebViewRuntimeItSaysSoLogsItAndStops) {
  remove_runtimes();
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

  ProgramRun run(program_path(), work);
  ASSERT_TRUE(run.started()) << platform::windows_backend::last_error_text();

  // The message box comes up; nothing else of the program shows.
  const Found found = wait_for_dialog(run);
  ASSERT_NE(found.dialog, nullptr) << "no message box; the program printed:\n" << run.printed();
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
  EXPECT_EQ(WaitForSingleObject(run.process(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the first one stopped";

  // The user closes it; the program stops with a failure status and its fatal line.
  PostMessageW(found.dialog, WM_COMMAND, IDOK, 0);
  const int status = wait_exit(run.process());
  const std::string printed = run.printed();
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

TEST(Program, FindsTheRuntimeWhereItsInstallerPutsIt) {
  struct Case {
    const char* name;
    std::vector<Installed> installed;
    std::size_t chosen;  // the one whose library is started
  };
  const std::vector<Case> cases{
      {"per user, the oldest version accepted", {{Place::per_user, L"131.0.2903.40"}}, 0},
      {"per machine, 64-bit view, at its location", {{Place::machine_64, L"140.0.3485.44", true}}, 0},
      // Ordered by number: as text, "10000" would come before "2903".
      {"per machine, 32-bit view", {{Place::machine_32, L"131.0.10000.0"}}, 0},
      // The newest wins, wherever it is; per user first of equal versions.
      {"a newer per-machine one over per user",
       {{Place::per_user, L"135.0.1.0"}, {Place::machine_32, L"140.0.1.0"}},
       1},
      {"a newer per-user one over per machine",
       {{Place::per_user, L"141.0.1.0"}, {Place::machine_64, L"140.0.1.0"}},
       0},
      {"per user of equal versions", {{Place::per_user, L"140.0.1.0"}, {Place::machine_64, L"140.0.1.0"}}, 0},
      {"a per-user runtime too old is passed over",
       {{Place::per_user, L"130.0.2849.80"}, {Place::machine_32, L"131.0.2903.40"}},
       1},
  };
  const std::wstring user_data = (known_folder(FOLDERID_LocalAppData) / L"com.Dusklight.cn" / L"webview").wstring();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove_runtimes();
    std::vector<fs::path> libraries;
    for (const auto& installed : c.installed) {
      write_key(installed);
      libraries.push_back(install_library(install_root(installed) / installed.version));
    }
    const fs::path folder = lone_program();
    ProgramRun run((folder / L"dusklight.exe").wstring(), folder);
    ASSERT_TRUE(run.started());
    const auto& chosen = libraries.at(c.chosen);
    const Found found = wait_for_dialog(run, [&] { return !calls_in(chosen).empty(); });
    EXPECT_EQ(found.dialog, nullptr) << "it found no runtime";
    EXPECT_EQ(calls_in(chosen), "check_running_instance=1\nruntime_type=0\nuser_data_folder=" + narrow(user_data) +
                                    "\noptions=yes\nhandler=yes\n")
        << run.printed();
    for (std::size_t i = 0; i < libraries.size(); ++i) {
      if (i != c.chosen) {
        EXPECT_EQ(calls_in(libraries[i]), "") << "runtime " << i << " was started too";
      }
    }
  }
  remove_runtimes();
}

TEST(Program, AFixedRuntimeFolderAndUserDataFolderFromTheEnvironmentWin) {
  remove_runtimes();
  const Installed installed{Place::per_user, L"140.0.3485.44"};
  write_key(installed);
  const fs::path registered = install_library(install_root(installed) / installed.version);
  const fs::path folder = lone_program();
  // Relative to the program's folder.
  const fs::path fixed = install_library(folder / L"runtime");
  const fs::path user_data = scratch(L"dusklight-user-data");
  const Variable runtime_folder(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"runtime");
  const Variable user_data_folder(L"WEBVIEW2_USER_DATA_FOLDER", user_data.wstring());

  ProgramRun run((folder / L"dusklight.exe").wstring(), scratch(L""));
  ASSERT_TRUE(run.started());
  const Found found = wait_for_dialog(run, [&] { return !calls_in(fixed).empty(); });
  EXPECT_EQ(found.dialog, nullptr) << "it found no runtime";
  EXPECT_EQ(calls_in(fixed), "check_running_instance=1\nruntime_type=1\nuser_data_folder=" +
                                 narrow(user_data.wstring()) + "\noptions=yes\nhandler=yes\n")
      << run.printed();
  EXPECT_EQ(calls_in(registered), "");
  remove_runtimes();
}

// No runtime it may use: the message box, the fatal line with the cause, and no runtime started.
TEST(Program, RefusesARuntimeTooOldAndAFixedFolderWithoutOne) {
  struct Case {
    const char* name;
    Installed installed;
    std::wstring fixed_folder;  // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
    const char* cause;
  };
  const std::vector<Case> cases{
      {"too old",
       {Place::per_user, L"130.0.2849.80"},
       L"",
       "version 130.0.2849.80 found, 131.0.2903.40 or later needed"},
      // A folder the user named holds no runtime: the installed one is not tried instead.
      {"an empty fixed folder", {Place::per_user, L"140.0.3485.44"}, L"no-runtime-here", "is not installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove_runtimes();
    write_key(c.installed);
    const fs::path library = install_library(install_root(c.installed) / c.installed.version);
    const fs::path folder = lone_program();
    const Variable runtime_folder(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", c.fixed_folder);
    ProgramRun run((folder / L"dusklight.exe").wstring(), folder);
    ASSERT_TRUE(run.started());
    const Found found = wait_for_dialog(run);
    ASSERT_NE(found.dialog, nullptr) << "no message box; the program printed:\n" << run.printed();
    EXPECT_NE(dialog_text(found.dialog).find("Microsoft Edge WebView2 Runtime is not installed"), std::string::npos);
    PostMessageW(found.dialog, WM_COMMAND, IDOK, 0);
    EXPECT_NE(wait_exit(run.process()), 0);
    const std::string printed = run.printed();
    EXPECT_NE(printed.find("cannot create window main: the WebView2 Runtime is not installed"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find(c.cause), std::string::npos) << printed;
    EXPECT_EQ(calls_in(library), "");
  }
  remove_runtimes();
}

// A runtime that is installed but does not start (a browser of the same user data folder running
// with other options, a folder it may not write): the message box, the log line and a failure
// status, not a tray whose window opens with no page.
TEST(Program, ARuntimeThatFailsToStartIsToldLoggedAndStops) {
  const struct {
    const char* name;
    const char* code;
    const char* hex;
  } cases[] = {
      {"invalid state", "8007139F", "(0x8007139F)"},
      {"access denied", "80070005", "(0x80070005)"},
  };
  wchar_t local[MAX_PATH] = {};
  ASSERT_NE(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0U);
  const fs::path user_log = fs::path(local) / L"com.Dusklight.cn" / L"logs" / L"Dusklight.log";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove_runtimes();
    const Installed installed{Place::per_user, L"140.0.3485.44"};
    write_key(installed);
    const fs::path library = install_library(install_root(installed) / installed.version);
    std::ofstream(library / L"fails-with.txt") << c.code;
    std::error_code ignored;
    fs::remove(user_log, ignored);
    const fs::path folder = lone_program();

    ProgramRun run((folder / L"dusklight.exe").wstring(), folder);
    ASSERT_TRUE(run.started());
    const Found found = wait_for_dialog(run);
    ASSERT_NE(found.dialog, nullptr) << "no message box; the program printed:\n" << run.printed();
    EXPECT_TRUE(found.visible.empty()) << "a window showed with the message box";
    const std::string text = dialog_text(found.dialog);
    EXPECT_NE(text.find("WebView2 Runtime is installed but could not start"), std::string::npos) << text;
    EXPECT_NE(text.find(c.hex), std::string::npos) << text;
    PostMessageW(found.dialog, WM_COMMAND, IDOK, 0);
    const int status = wait_exit(run.process());
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1) << "the program did not end after the message box";
    const std::string printed = run.printed();
    EXPECT_NE(printed.find(std::string("the webview environment could not start: ")), std::string::npos) << printed;
    const std::string logged = read_text(user_log);
    EXPECT_NE(logged.find("[ERROR] the webview environment could not start"), std::string::npos) << logged;
    EXPECT_NE(logged.find(c.hex), std::string::npos) << logged;
  }
  remove_runtimes();
}

// Libraries of system names dropped beside the program (in Downloads, say) are never loaded: the
// system libraries outside the KnownDLLs come from System32 only, at start and when they are first
// called (version.dll reads the fixed runtime's version, dwmapi.dll draws the window's frame).
TEST(Program, LoadsNoLibraryPlantedBesideIt) {
  remove_runtimes();
  const fs::path folder = lone_program();
  const fs::path fixed = install_library(folder / L"runtime");
  std::wstring tests = platform::windows_backend::own_executable();
  tests.resize(tests.find_last_of(L"\\/") + 1);
  for (const wchar_t* name : {L"version.dll", L"dwmapi.dll", L"winhttp.dll"}) {
    fs::copy_file(fs::path(tests) / L"planted" / L"planted.dll", folder / name);
  }
  const Variable runtime_folder(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"runtime");

  ProgramRun run((folder / L"dusklight.exe").wstring(), folder);
  ASSERT_TRUE(run.started());
  const Found found = wait_for_dialog(run, [&] { return !calls_in(fixed).empty(); });
  EXPECT_EQ(found.dialog, nullptr) << "it found no runtime";
  EXPECT_NE(calls_in(fixed), "") << run.printed();
  EXPECT_FALSE(fs::exists(folder / L"planted-loaded.txt")) << "a library beside the program was loaded";
  remove_runtimes();
}

// The program is one file: the build leaves no loader library anywhere for it to need.
TEST(Program, TheBuildOutputHoldsNoLoaderLibrary) {
  std::wstring build = platform::windows_backend::own_executable();
  build.resize(build.find_last_of(L"\\/"));
  std::vector<std::string> found;
  for (auto entry = fs::recursive_directory_iterator(build); entry != fs::recursive_directory_iterator(); ++entry) {
    // The restored SDK package is where the build takes its headers from, not what it makes.
    if (entry->is_directory() && entry->path().filename() == L"nuget") {
      entry.disable_recursion_pending();
      continue;
    }
    if (_wcsicmp(entry->path().filename().c_str(), L"WebView2Loader.dll") == 0) {
      found.push_back(narrow(entry->path().wstring()));
    }
  }
  EXPECT_TRUE(found.empty()) << found.front();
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

  // The icon group 32512: a 32-bit image for each size the shell asks for at the common scales; the
  // 48 x 48 one holds the program's icon as drawn.
  const auto group = program.resource(MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_GE(group.size(), 6U);
  const auto* bytes = reinterpret_cast<const unsigned char*>(group.data());
  const int count = bytes[4] | (bytes[5] << 8);
  ASSERT_EQ(group.size(), 6U + 14U * static_cast<unsigned>(count));
  std::vector<int> sizes;
  for (int i = 0; i < count; ++i) {
    const auto* entry = bytes + 6 + (14 * i);
    EXPECT_EQ(entry[0], entry[1]) << "square";
    EXPECT_EQ(entry[6] | (entry[7] << 8), 32) << "bits per pixel";
    sizes.push_back(entry[0]);
    const int id = entry[12] | (entry[13] << 8);
    const auto image = program.resource(MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));  // RT_ICON
    const auto side = static_cast<std::size_t>(entry[0]);
    EXPECT_EQ(image.size(), 40U + (side * side * 4U) + (side * ((side + 31) / 32) * 4)) << side;
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 20, 24, 32, 40, 48}));

  for (const int side : {16, 48}) {
    HICON icon = static_cast<HICON>(LoadImageW(program.handle, MAKEINTRESOURCEW(32512), IMAGE_ICON, side, side, 0));
    EXPECT_NE(icon, nullptr) << side;
    if (icon != nullptr) DestroyIcon(icon);
  }
}

}  // namespace
}  // namespace dusklight::windows_tests
