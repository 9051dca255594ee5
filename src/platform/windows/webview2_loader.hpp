#pragma once
// The WebView2 Runtime this user has, found the way the SDK's loader finds it and started through
// the entry point of its client library, so that dusklight.exe needs no DLL beside it. The search
// runs when the program starts; a runtime that is missing or too old is told to the user when the
// window is made, after the log has started, and so is one whose first webview does not start.
// Each later environment searches again, so that an update of the runtime is taken up.

#include <compare>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/event_loop.hpp"
#include "platform/windows/webview2.hpp"

namespace dusklight::platform::windows_backend {

// The oldest runtime the SDK in use (Microsoft.Web.WebView2 1.0.2903.40) works with in full.
inline constexpr std::string_view minimum_runtime_version = "131.0.2903.40";

// Orders two dotted versions ("131.0.2903.40") number by number, a missing number counting as 0;
// nullopt when either is not made of numbers and dots.
std::optional<std::strong_ordering> compare_versions(std::string_view left, std::string_view right);

class WebView2Loader {
 public:
  // How the runtime is given to its client library: installed (Evergreen), or a fixed-version copy
  // in a folder of the user's choice.
  enum class RuntimeKind : int { installed = 0, fixed_folder = 1 };

  // The export of the runtime's EmbeddedBrowserWebView.dll that starts an environment.
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(bool check_running_instance, RuntimeKind kind,
                                                     PCWSTR user_data_folder, IUnknown* options,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

  // The runtime the environment variables or the registry point to, loaded; one that could not be
  // found or loaded answers every call with why.
  static WebView2Loader find();
  // A runtime of this version behind this entry point (tests: one that never finishes starting,
  // or one that hands out test doubles).
  static WebView2Loader from(CreateEnvironment create, std::string version) {
    WebView2Loader loader;
    loader.create_ = create;
    loader.version_ = std::move(version);
    return loader;
  }
  // The loader `search` gives, which gives way to a new search for each later environment
  // (next()): the runtime's updater removes the files of the version before, and a newer version
  // is taken up. The program searches with find().
  static WebView2Loader searching(std::function<WebView2Loader()> search) {
    WebView2Loader loader = search();
    loader.search_ = std::move(search);
    return loader;
  }
  // The loader of the next environment: found anew when this one came from a search, this one
  // otherwise.
  [[nodiscard]] WebView2Loader next() const {
    if (!search_) return *this;
    WebView2Loader loader = search_();
    loader.search_ = search_;
    return loader;
  }

  // The version of the runtime that will be used ("131.0.2903.40"), or why there is none.
  [[nodiscard]] std::expected<std::string, std::string> runtime_version() const;

  // Starts the environment with its web storage in `user_data_folder`, unless the user's
  // WEBVIEW2_USER_DATA_FOLDER says otherwise.
  HRESULT create_environment(PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

 private:
  std::string failure_;
  std::string version_;
  RuntimeKind kind_ = RuntimeKind::installed;
  CreateEnvironment create_ = nullptr;
  std::function<WebView2Loader()> search_;
};

// The words the user reads when the runtime is missing: what is missing and where to get it.
std::wstring missing_runtime_text();

// Tells the user, in a message box, that the program cannot show its window; `detail` is the
// technical cause, for the log and the fatal line.
void report_missing_runtime(const std::string& detail, const ErrorLog& log_error);

// The words the user reads when the runtime is there but its first webview could not start (its
// user data folder locked by another program or not writable, a browser process that fails).
std::wstring failed_runtime_text(const std::string& detail);

// The same for a runtime that is installed but does not start: the log line and the message box.
void report_failed_runtime(const std::string& detail, const ErrorLog& log_error);

}  // namespace dusklight::platform::windows_backend
