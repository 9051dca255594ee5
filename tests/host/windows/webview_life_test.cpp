// The page's life inside the window, against the doubles of the WebView2 runtime: ending the page
// closes its webview and lets the runtime go, loading it again starts a new one, and a runtime
// process that fails takes the page with it and is told to the shell once, after the runtime's
// callback has returned.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "com_double.hpp"
#include "config/app_config.hpp"
#include "platform/windows/event_loop.hpp"
#include "support.hpp"
#include "webview2_doubles.h"

namespace dusklight::windows_tests {
namespace {

using namespace std::chrono_literals;
using platform::windows_backend::WebView2Loader;

// The runtime below: each start hands out a new environment, of which the test keeps a reference,
// unless it is told to refuse.
WebView2DoubleRecord* record = nullptr;
std::vector<ICoreWebView2Environment*> environments;
bool refuse_starts = false;

HRESULT STDAPICALLTYPE starts_anew(bool, WebView2Loader::RuntimeKind, PCWSTR, IUnknown*,
                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (refuse_starts) return E_ACCESSDENIED;
  ICoreWebView2Environment* environment = webview2_double_environment(1, record);
  environments.push_back(environment);
  return handler->Invoke(S_OK, environment);
}

// How many references the object has.
ULONG references(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class ProcessFailedArgs final : public Double<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// A request for a new window, for `uri`; what the window answered is kept.
class NewWindowArgs final : public Double<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    *window = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { return E_NOTIMPL; }
  BOOL handled_ = FALSE;

 private:
  std::wstring uri_;
};
#pragma GCC diagnostic pop

// A loop over the runtime above with the `main` window in it, and what the window told the shell.
class PageLife : public testing::Test {
 protected:
  void SetUp() override {
    record = &record_;
    refuse_starts = false;
    // Found by a search, as the program's runtime is.
    auto made =
        platform::windows_backend::make_event_loop_with(config_, WebView2Loader::searching([this] {
                                                          ++searches_;
                                                          return WebView2Loader::from(starts_anew, "131.0.2903.40");
                                                        }));
    ASSERT_TRUE(made) << made.error();
    loop_ = std::move(*made);
    platform::WebviewHooks hooks;
    hooks.on_page_lost = [this](platform::Window& window, std::string why) {
      EXPECT_FALSE(in_runtime_callback_) << "told from inside the runtime's callback";
      EXPECT_FALSE(window.has_page());
      lost_.push_back(std::move(why));
      if (reload_when_lost_) {
        EXPECT_TRUE(window.load_page());
      }
    };
    hooks.on_new_window = [this](platform::Window&, std::string url, std::string page_url) {
      new_windows_.push_back(url + " from " + page_url);
    };
    auto configured = config_.windows.at(0);
    configured.url = config_.page_origin() + "/" + configured.url;
    auto window = loop_->create_window(configured, hooks);
    ASSERT_TRUE(window) << window.error();
    window_ = std::move(*window);
  }
  void TearDown() override {
    window_.reset();
    loop_.reset();
    webview2_double_forget(&record_);
    for (auto* environment : std::exchange(environments, {})) environment->Release();
    record = nullptr;
  }

  // Plays the runtime telling the current webview that one of its processes failed.
  void fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    ASSERT_NE(record_.process_failed, nullptr);
    ProcessFailedArgs args(kind);
    in_runtime_callback_ = true;
    EXPECT_EQ(record_.process_failed->Invoke(nullptr, &args), S_OK);
    in_runtime_callback_ = false;
  }

  // Lets the loop run what is posted to it for a moment.
  static void settle() {
    pump_until([] { return false; }, 100ms);
  }

  const config::AppConfig config_ = config::build_app_config();
  WebView2DoubleRecord record_{};
  std::unique_ptr<platform::EventLoop> loop_;
  std::unique_ptr<platform::Window> window_;
  std::vector<std::string> lost_;
  std::vector<std::string> new_windows_;
  int searches_ = 0;
  bool in_runtime_callback_ = false;
  bool reload_when_lost_ = false;
};

TEST_F(PageLife, EndingThePageLetsTheRuntimeGoAndLoadingItStartsANewOne) {
  auto& window = *window_;
  ASSERT_TRUE(window.has_page());
  ASSERT_EQ(environments.size(), 1U);
  EXPECT_EQ(record_.webviews_made, 1);
  EXPECT_GT(references(environments[0]), 1U);

  // A script queued before the end finds no page when its turn comes.
  window.evaluate_script("document.title");
  window.end_page();
  EXPECT_FALSE(window.has_page());
  EXPECT_EQ(record_.controllers_closed, 1);
  EXPECT_EQ(references(environments[0]), 1U) << "the loop and the window let the environment go";
  window.end_page();
  EXPECT_EQ(record_.controllers_closed, 1);
  settle();
  EXPECT_EQ(record_.scripts_run, 0);

  // What cannot start at once is an error of the call.
  refuse_starts = true;
  const auto refused = window.load_page();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("could not start"), std::string::npos) << refused.error();
  EXPECT_FALSE(window.has_page());
  refuse_starts = false;

  ASSERT_TRUE(window.load_page());
  EXPECT_TRUE(window.has_page());
  ASSERT_EQ(environments.size(), 2U);
  EXPECT_EQ(record_.webviews_made, 2);
  EXPECT_EQ(record_.made_by, environments[1]);
  // A window that has its page keeps it.
  ASSERT_TRUE(window.load_page());
  EXPECT_EQ(record_.webviews_made, 2);
  window.evaluate_script("document.title");
  settle();
  EXPECT_EQ(record_.scripts_run, 1);

  // A webview that fails to start once its environment is there is a page lost, told later.
  window.end_page();
  record_.fail_controllers = 1;
  ASSERT_TRUE(window.load_page());
  EXPECT_TRUE(lost_.empty());
  settle();
  ASSERT_EQ(lost_.size(), 1U);
  EXPECT_NE(lost_[0].find("could not start"), std::string::npos) << lost_[0];
  EXPECT_FALSE(window.has_page());
  EXPECT_EQ(references(environments.back()), 1U);
  record_.fail_controllers = 0;
  ASSERT_TRUE(window.load_page());
  EXPECT_TRUE(window.has_page());
  EXPECT_EQ(record_.webviews_made, 3);

  window_.reset();
  EXPECT_EQ(record_.controllers_closed, 3);
  EXPECT_EQ(references(environments.back()), 1U);
}

// The runtime found at start serves the first environment; each later one searches again, for the
// updater removes the version before. An update announced meanwhile leaves the page as it is.
TEST_F(PageLife, EachLaterEnvironmentSearchesForTheRuntimeAgain) {
  EXPECT_EQ(searches_, 1);
  ASSERT_NE(record_.new_version, nullptr);
  EXPECT_EQ(record_.new_version->Invoke(environments.at(0), nullptr), S_OK);
  settle();
  EXPECT_TRUE(window_->has_page());
  EXPECT_EQ(searches_, 1);

  window_->end_page();
  ASSERT_TRUE(window_->load_page());
  EXPECT_EQ(searches_, 2);
  ASSERT_EQ(environments.size(), 2U);
  EXPECT_EQ(record_.made_by, environments[1]);
}

// The page is navigated to only once its bridge script is in place, so that the page's first
// script finds the bridge; a script that completes for a page ended meanwhile navigates nothing,
// and one that cannot be added is a page lost.
TEST_F(PageLife, ThePageIsNavigatedToOnceItsBridgeScriptIsInPlace) {
  ASSERT_NE(record_.script_added, nullptr);
  settle();
  EXPECT_EQ(record_.navigations, 0);
  EXPECT_EQ(record_.script_added->Invoke(S_OK, L"1"), S_OK);
  EXPECT_EQ(record_.navigations, 0) << "navigated from inside the runtime's callback";
  settle();
  EXPECT_EQ(record_.navigations, 1);

  window_->end_page();
  ASSERT_TRUE(window_->load_page());
  auto* late = record_.script_added;
  late->AddRef();
  window_->end_page();
  late->Invoke(S_OK, L"2");
  late->Release();
  settle();
  EXPECT_EQ(record_.navigations, 1);

  ASSERT_TRUE(window_->load_page());
  record_.script_added->Invoke(E_FAIL, nullptr);
  ASSERT_TRUE(pump_until([&] { return !lost_.empty(); }));
  EXPECT_NE(lost_[0].find("bridge script could not be added"), std::string::npos) << lost_[0];
  EXPECT_FALSE(window_->has_page());
  EXPECT_EQ(record_.navigations, 1);
}

// window.open() and links opened in a new window open no popup of the runtime's, outside the
// navigation guard: the address goes to the shell, with the page that asked.
TEST_F(PageLife, ANewWindowOfThePageGoesToTheShellInstead) {
  ASSERT_NE(record_.new_window, nullptr);
  NewWindowArgs args(L"https://example.org/help");
  ASSERT_EQ(record_.new_window->Invoke(nullptr, &args), S_OK);
  EXPECT_TRUE(args.handled_) << "the runtime would open its own window";
  EXPECT_EQ(new_windows_, std::vector<std::string>{"https://example.org/help from dusklight://localhost/index.html"});
}

TEST_F(PageLife, AFailedProcessOfThePageEndsItAndIsToldOnceAfterTheCallback) {
  const struct {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    std::optional<std::string> lost;
  } cases[] = {
      {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, "browser process exited"},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, "render process exited"},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, "render process unresponsive"},
      // The runtime starts these again by itself; the page goes on.
      {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, std::nullopt},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, std::nullopt},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED, std::nullopt},
  };
  // The shell loads the page again from its handler, as the host does.
  reload_when_lost_ = true;
  for (const auto& [kind, lost] : cases) {
    SCOPED_TRACE(lost.value_or("a process the runtime starts again"));
    lost_.clear();
    const int made = record_.webviews_made;
    const int closed = record_.controllers_closed;
    const std::size_t started = environments.size();
    fail(kind);
    if (!lost) {
      settle();
      EXPECT_TRUE(lost_.empty());
      EXPECT_TRUE(window_->has_page());
      EXPECT_EQ(record_.controllers_closed, closed);
      continue;
    }
    // Gone at once, told later: the webview is closed once the runtime's callback has returned.
    EXPECT_FALSE(window_->has_page());
    EXPECT_TRUE(lost_.empty());
    // The same webview failing again (unresponsive, then gone) is the same loss.
    fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    ASSERT_TRUE(pump_until([&] { return !lost_.empty(); }));
    settle();
    EXPECT_EQ(lost_, std::vector<std::string>{*lost});
    EXPECT_EQ(record_.controllers_closed, closed + 1);
    EXPECT_EQ(references(environments[started - 1]), 1U) << "the old environment is let go";
    // Loaded again from a new environment.
    EXPECT_TRUE(window_->has_page());
    EXPECT_EQ(record_.webviews_made, made + 1);
    ASSERT_EQ(environments.size(), started + 1);
    EXPECT_EQ(record_.made_by, environments.back());
  }
}

}  // namespace
}  // namespace dusklight::windows_tests
