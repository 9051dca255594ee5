// The page's webview inside the window: a WebView2 controller and its webview, made from the
// loop's environment, configured and sent to the page. One life of the page lasts from the
// request for its webview (at creation, or load_page) to end_page() or the loss of the runtime
// process that ran it (ProcessFailed); what a runtime callback says of an earlier life is dropped.
// The window outlives every life.

// windows.h comes before the other system headers, which build on it.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "platform/windows/event_loop_internal.hpp"

namespace dusklight::platform::windows_backend {

namespace {

// Runs the body of a runtime callback, which no exception may cross: one that throws costs its
// one call, said on stderr.
template <typename Body>
HRESULT guarded(const char* what, const Body& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed\n", what);
  }
  return S_OK;
}

// The page is lost with the process that ran it, the browser process or the page's own render
// process; the reason is what the shell is told. Any other process the runtime starts again by
// itself, and the page goes on.
std::optional<std::string> page_loss(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return "browser process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return "render process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return "render process unresponsive";
    default:
      return std::nullopt;
  }
}

const char* process_name(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
      return "a frame's render process";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED:
      return "a utility process";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED:
      return "a sandbox helper process";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED:
      return "the GPU process";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED:
      return "a plug-in process";
    default:
      return "a process";
  }
}

}  // namespace

void WebviewWindow::close_page(Page& page) {
  if (page.controller) page.controller->Close();
  page = {};
}

void WebviewWindow::follow_window(bool shown) {
  if (shown) {
    if (page_.controller) page_.controller->put_IsVisible(TRUE);
    set_memory_target(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL);
  } else {
    set_memory_target(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW);
  }
}

void WebviewWindow::set_memory_target(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) {
  // Hidden, which is most of the program's life, the webview's processes keep as little memory as
  // they can; the page is not suspended, so its timers keep running. Runtimes older than the
  // interface have no such target and keep what they have.
  if (auto target = page_.webview.query<ICoreWebView2_19>(IID_ICoreWebView2_19)) {
    target->put_MemoryUsageTargetLevel(level);
  }
}

void WebviewWindow::fit_webview() {
  if (!page_.controller) return;
  RECT bounds{};
  GetClientRect(window_.get(), &bounds);
  // The resize borders stay uncovered: the webview's own window would take their mouse input.
  const int border = resize_border();
  InflateRect(&bounds, -border, -border);
  page_.controller->put_Bounds(bounds);
}

void WebviewWindow::focus_webview() {
  if (page_.controller) page_.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebviewWindow::parent_moved() {
  if (page_.controller) page_.controller->NotifyParentWindowPositionChanged();
}

std::expected<void, std::string> WebviewWindow::set_webview_visible(bool on) {
  if (page_.controller) page_.controller->put_IsVisible(on ? TRUE : FALSE);
  return {};
}

void WebviewWindow::run_when_ready(std::function<void(ICoreWebView2&)> task) {
  if (page_.webview) {
    task(*page_.webview.get());
  } else if (has_page_) {
    waiting_.push_back(std::move(task));
  }
}

void WebviewWindow::evaluate_script(std::string script) {
  // Meant for the page of now: a page loaded meanwhile has other callbacks under the same ids.
  loop_.post([weak = std::weak_ptr(self_), generation = page_generation_.load(), script = std::move(script)] {
    const auto self = weak.lock();
    if (!self || (*self)->page_generation_.load() != generation) return;
    (*self)->run_when_ready([window = *self, generation, script](ICoreWebView2& webview) {
      if (window->page_generation_.load() == generation) webview.ExecuteScript(widen(script).c_str(), nullptr);
    });
  });
}

void WebviewWindow::answer(std::uint64_t id, const std::expected<std::string, std::string>& result) {
  if (page_.webview) page_.webview->PostWebMessageAsJson(widen(answer_json(id, result)).c_str());
}

WebviewWindow::Page WebviewWindow::take_page() {
  has_page_ = false;
  ++life_;
  // Calls of the page that ends are answered nowhere, and work that waited for its webview is
  // dropped.
  ++page_generation_;
  waiting_.clear();
  loop_.stop_waiting(this);
  return std::exchange(page_, {});
}

void WebviewWindow::end_page() {
  if (!has_page_) return;
  Page ended = take_page();
  close_page(ended);
  loop_.release_unused_environment();
}

void WebviewWindow::close_lost_pages() {
  for (auto& page : std::exchange(lost_, {})) close_page(page);
}

void WebviewWindow::lose_page(std::string why) {
  // Told from inside one of the runtime's callbacks: the webview is closed once that has
  // returned, not from inside it, or by the destructor if the window goes first.
  lost_.push_back(take_page());
  loop_.post([weak = std::weak_ptr(self_), why = std::move(why)] {
    const auto self = weak.lock();
    if (!self) return;
    WebviewWindow& window = **self;
    window.close_lost_pages();
    window.loop_.release_unused_environment();
    if (window.hooks_.on_page_lost) window.hooks_.on_page_lost(window, why);
  });
}

std::expected<void, std::string> WebviewWindow::load_page() {
  if (has_page_) return {};
  has_page_ = true;
  ++life_;
  if (auto requested = loop_.request_environment(*this); !requested) {
    has_page_ = false;
    return std::unexpected(requested.error());
  }
  return {};
}

void WebviewWindow::environment_failed(const std::string& why) {
  if (has_page_) lose_page(why);
}

void WebviewWindow::attach(Com<ICoreWebView2Environment> environment, std::uint64_t environment_life) {
  page_.environment = std::move(environment);
  environment_life_ = environment_life;
  using Created = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
  auto created =
      Created::make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                    [weak = std::weak_ptr(self_), life = life_](HRESULT result, ICoreWebView2Controller* controller) {
                      return guarded("starting the webview", [&] {
                        const auto self = weak.lock();
                        if (self && (*self)->life_ == life) {
                          (*self)->on_controller(result, controller);
                        } else if (SUCCEEDED(result) && controller != nullptr) {
                          // Made for a page that has ended meanwhile, or for a window that has gone: the webview
                          // goes unseen.
                          controller->Close();
                        }
                        return S_OK;
                      });
                    });
  const HRESULT started = page_.environment->CreateCoreWebView2Controller(window_.get(), created.get());
  if (FAILED(started)) on_controller(started, nullptr);
}

void WebviewWindow::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  Com<ICoreWebView2> webview;
  if (SUCCEEDED(result) && controller != nullptr) {
    page_.controller = Com<ICoreWebView2Controller>::share(controller);
    result = page_.controller->get_CoreWebView2(webview.put());
  }
  if (FAILED(result) || !webview) {
    const std::string why = "the webview could not start: " + hresult_text(FAILED(result) ? result : E_POINTER);
    std::fprintf(stderr, "%s: %s\n", label_.c_str(), why.c_str());
    if (loop_.runtime_cannot_start(why)) return;
    lose_page(why);
    return;
  }
  loop_.webview_started();
  configure(*webview.get());
  page_.webview = webview;
  if (!is_visible()) set_memory_target(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW);
  fit_webview();
  // A page loaded again into the window the user works in takes the keyboard, as the window's
  // activation gives it.
  if (GetForegroundWindow() == window_.get()) focus_webview();
  for (auto& task : std::exchange(waiting_, {})) task(*page_.webview.get());
}

void WebviewWindow::on_process_failed(std::uint64_t life, std::uint64_t environment_life,
                                      COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  // Every webview of the environment hears of its browser process, which no new webview can be
  // made from: the next page starts another, whichever window asks.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) loop_.environment_lost(environment_life);
  if (life != life_) return;
  auto why = page_loss(kind);
  if (!why) {
    std::fprintf(stderr, "%s: the webview's %s exited; the runtime starts another\n", label_.c_str(),
                 process_name(kind));
    return;
  }
  lose_page(std::move(*why));
}

void WebviewWindow::configure(ICoreWebView2& webview) {
  if (transparent_) {
    if (auto second = page_.controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
      second->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
    }
  }
  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview.get_Settings(settings.put())) && settings) {
    const BOOL devtools = config_.devtools ? TRUE : FALSE;
    settings->put_AreDevToolsEnabled(devtools);
    // The browser's own menu, keys (reload, find, print, zoom) and status bar are not the program's.
    settings->put_AreDefaultContextMenusEnabled(devtools);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(config_.zoom_hotkeys ? TRUE : FALSE);
    if (auto third = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
      third->put_AreBrowserAcceleratorKeysEnabled(devtools);
    }
  }

  // The handlers below hear only this life of the page: a webview that lost its render process
  // goes on to an error page of its own until it is closed, and nothing of that reaches the shell.
  // They may use the window itself: it closes its webviews before it goes, and a closed webview
  // calls no handler.
  const std::uint64_t life = life_;
  using Navigation =
      Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
  EventRegistrationToken token{};
  webview.add_NavigationStarting(
      Navigation::make(IID_ICoreWebView2NavigationStartingEventHandler,
                       [this, life](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                         return guarded("a navigation", [&] {
                           if (life != life_) return args->put_Cancel(TRUE);
                           refuse_foreign_navigation(args, origin_);
                           BOOL cancelled = FALSE;
                           args->get_Cancel(&cancelled);
                           if (cancelled == FALSE) {
                             // A new page forgets what the old one registered with the shell.
                             ++page_generation_;
                             if (hooks_.on_page_load) hooks_.on_page_load(*this);
                           }
                           return S_OK;
                         });
                       })
          .get(),
      &token);

  using Resource = Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                           ICoreWebView2WebResourceRequestedEventArgs*>;
  webview.AddWebResourceRequestedFilter(widen(origin_ + "/*").c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  webview.add_WebResourceRequested(
      Resource::make(IID_ICoreWebView2WebResourceRequestedEventHandler,
                     [this, life](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                       return guarded("serving the page", [&] {
                         if (life != life_) return S_OK;
                         return serve_resource(page_.environment.get(), args, origin_, hooks_.serve);
                       });
                     })
          .get(),
      &token);

  using Message =
      Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
  webview.add_WebMessageReceived(
      Message::make(IID_ICoreWebView2WebMessageReceivedEventHandler,
                    [this, life](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                      return guarded("a call from the page", [&] {
                        if (life != life_) return S_OK;
                        return receive_message(args, [this](PostedCall call, std::string page_url) {
                          const std::uint64_t generation = page_generation_.load();
                          const std::uint64_t id = call.id;
                          // The reply may come from another thread, later; it is carried back to
                          // the UI thread, and dropped if the page has gone since. The loop
                          // outlives its windows; the window may not outlive the call.
                          Reply reply = [loop = &loop_, weak = std::weak_ptr(self_), generation,
                                         id](std::expected<std::string, std::string> result) {
                            loop->post([weak, generation, id, result = std::move(result)] {
                              const auto self = weak.lock();
                              if (self && generation == (*self)->page_generation_.load()) {
                                (*self)->answer(id, result);
                              }
                            });
                          };
                          hooks_.on_message(*this, std::move(call.text), std::move(page_url), std::move(reply));
                        });
                      });
                    })
          .get(),
      &token);

  using Failed = Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
  webview.add_ProcessFailed(Failed::make(IID_ICoreWebView2ProcessFailedEventHandler,
                                         [this, life, environment_life = environment_life_](
                                             ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                           return guarded("a process failure of the webview", [&] {
                                             COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                                             if (args != nullptr && SUCCEEDED(args->get_ProcessFailedKind(&kind))) {
                                               on_process_failed(life, environment_life, kind);
                                             }
                                             return S_OK;
                                           });
                                         })
                                .get(),
                            &token);

  // A window the page asks for opens nowhere: its address goes to the shell.
  using NewWindow =
      Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
  webview.add_NewWindowRequested(
      NewWindow::make(IID_ICoreWebView2NewWindowRequestedEventHandler,
                      [this, life](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                        return guarded("a new window of the page", [&] {
                          args->put_Handled(TRUE);
                          if (life != life_ || !hooks_.on_new_window) return S_OK;
                          LPWSTR uri = nullptr;
                          LPWSTR source = nullptr;
                          if (FAILED(args->get_Uri(&uri))) return S_OK;
                          std::string url = take_text(uri);
                          if (page_.webview) page_.webview->get_Source(&source);
                          hooks_.on_new_window(*this, std::move(url), take_text(source));
                          return S_OK;
                        });
                      })
          .get(),
      &token);

  // The bridge must be in place before the page's first script runs, which the runtime promises
  // only for navigations made once the script's addition has completed. What follows runs from
  // the loop, once the webview is the page's.
  using ScriptAdded = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
  const auto added = [loop = &loop_, weak = std::weak_ptr(self_), life](HRESULT result) {
    loop->post([weak, life, result] {
      const auto self = weak.lock();
      if (self && (*self)->life_ == life) (*self)->on_script_added(result);
    });
  };
  const HRESULT adding = webview.AddScriptToExecuteOnDocumentCreated(
      widen(hooks_.init_script).c_str(),
      ScriptAdded::make(IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [added](HRESULT result,
                                                                                                      LPCWSTR) {
        return guarded("adding the bridge script", [&] {
          added(result);
          return S_OK;
        });
      }).get());
  if (FAILED(adding)) added(adding);
}

void WebviewWindow::on_script_added(HRESULT result) {
  if (!page_.webview) return;
  if (FAILED(result)) {
    // A page without its bridge could not reach the host: it is not loaded, and the shell hears
    // of a page lost, as of a webview that did not start.
    lose_page("the bridge script could not be added: " + hresult_text(result));
    return;
  }
  page_.webview->Navigate(widen(config_.url).c_str());
}

}  // namespace dusklight::platform::windows_backend
