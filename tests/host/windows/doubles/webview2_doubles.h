#pragma once
// Doubles of the WebView2 runtime's objects for the window's tests: an environment whose controller
// hands out a webview, enough of each for the window to attach, show and hide it. They are written
// in C, whose view of the SDK's interfaces is a table of named slots: the webview fills only those
// the window calls, of an interface that has some three hundred.

#include <windows.h>

#include <WebView2.h>

#ifdef __cplusplus
extern "C" {
#endif

// What the doubles were asked: each memory usage target the webview was given, in order.
typedef struct WebView2DoubleRecord {
  COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL targets[32];
  int target_count;
  int webviews_made;
} WebView2DoubleRecord;

// A new environment (one reference, the caller's). Its webviews answer for ICoreWebView2_19, the
// interface of the memory usage target, only when `with_memory_target` is non-zero, as runtimes
// before it do not.
ICoreWebView2Environment* webview2_double_environment(int with_memory_target, WebView2DoubleRecord* record);

#ifdef __cplusplus
}
#endif
