#pragma once
// The Win32 event loop over a WebView2 runtime of the caller's choice: the program's own is the one
// installed (make_event_loop); tests give one whose runtime never finishes starting, or one that
// hands out test doubles, to drive the window without a browser.

#include "platform/event_loop.hpp"
#include "platform/windows/webview2_loader.hpp"

namespace dusklight::platform::windows_backend {

std::expected<std::unique_ptr<EventLoop>, std::string> make_event_loop_with(const config::AppConfig& config,
                                                                            WebView2Loader loader,
                                                                            ErrorLog log_error = {});

}  // namespace dusklight::platform::windows_backend
