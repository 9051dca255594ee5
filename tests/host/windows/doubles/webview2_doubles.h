#pragma once
// Doubles of the WebView2 runtime's objects for the window's tests: an environment whose controller
// hands out a webview, enough of each for the window to attach, show, hide and close it, and to
// hear of a failed process. They are written in C, whose view of the SDK's interfaces is a table of
// named slots: the webview fills only those the window calls, of an interface that has some three
// hundred.

#include <windows.h>

#include <WebView2.h>

#ifdef __cplusplus
extern "C" {
#endif

// What the doubles were asked: each memory usage target the webview was given, in order, and
// the webviews' comings and goings. The test sets `fail_controllers`.
typedef struct WebView2DoubleRecord {
  COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL targets[32];
  int target_count;
  int webviews_made;
  int controllers_closed;
  int scripts_run;
  // The environment that made the latest webview; only compared, it holds no reference.
  ICoreWebView2Environment* made_by;
  // The latest webview's ProcessFailed handler, with a reference of the record's, for the test to
  // play the runtime's side with; webview2_double_forget releases it.
  ICoreWebView2ProcessFailedEventHandler* process_failed;
  // Non-zero: a controller fails to start, and says so to its completion handler.
  int fail_controllers;
  // The bounds the latest controller was given, in its window's client coordinates.
  RECT bounds;
  // The completion handler of the latest webview's AddScriptToExecuteOnDocumentCreated, with a
  // reference of the record's, for the test to complete; and the navigations of all webviews.
  ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* script_added;
  int navigations;
  // The latest webview's NewWindowRequested handler, with a reference of the record's.
  ICoreWebView2NewWindowRequestedEventHandler* new_window;
  // The latest environment's NewBrowserVersionAvailable handler, with a reference of the record's.
  ICoreWebView2NewBrowserVersionAvailableEventHandler* new_version;
} WebView2DoubleRecord;

// Lets go of what the record holds.
void webview2_double_forget(WebView2DoubleRecord* record);

// A new environment (one reference, the caller's). Its webviews answer for ICoreWebView2_19, the
// interface of the memory usage target, only when `with_memory_target` is non-zero, as runtimes
// before it do not.
ICoreWebView2Environment* webview2_double_environment(int with_memory_target, WebView2DoubleRecord* record);

#ifdef __cplusplus
}
#endif
