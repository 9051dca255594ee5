// The runtime's objects as the window meets them: each double fills the slots the window calls and
// leaves the others empty, so a call the window was not expected to make fails loudly.

#include "webview2_doubles.h"

#include <stdlib.h>
#include <string.h>

// --- the parts every double shares: a reference count and the interfaces it answers for

typedef struct Object {
  const void* table;
  LONG references;
} Object;

static ULONG add_reference(Object* self) { return (ULONG)InterlockedIncrement(&self->references); }

static ULONG release(Object* self) {
  const LONG left = InterlockedDecrement(&self->references);
  if (left == 0) free(self);
  return (ULONG)left;
}

static HRESULT answer(Object* self, int answers, void** object) {
  if (!answers) {
    *object = NULL;
    return E_NOINTERFACE;
  }
  add_reference(self);
  *object = self;
  return S_OK;
}

// --- the webview

// Keeps `handler` (a reference of its own) in `slot` in place of the one kept before, which is let
// go; NULL only lets go.
static void keep(IUnknown** slot, IUnknown* handler) {
  if (handler != NULL) handler->lpVtbl->AddRef(handler);
  if (*slot != NULL) (*slot)->lpVtbl->Release(*slot);
  *slot = handler;
}

typedef struct Webview {
  Object base;
  int with_memory_target;
  WebView2DoubleRecord* record;
} Webview;

static HRESULT STDMETHODCALLTYPE webview_query(ICoreWebView2_19* self, REFIID iid, void** object) {
  const Webview* webview = (const Webview*)self;
  const int answers = IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_ICoreWebView2) ||
                      (webview->with_memory_target && IsEqualIID(iid, &IID_ICoreWebView2_19));
  return answer((Object*)self, answers, object);
}
static ULONG STDMETHODCALLTYPE webview_add_reference(ICoreWebView2_19* self) { return add_reference((Object*)self); }
static ULONG STDMETHODCALLTYPE webview_release(ICoreWebView2_19* self) { return release((Object*)self); }
static HRESULT STDMETHODCALLTYPE webview_get_settings(ICoreWebView2_19* self, ICoreWebView2Settings** settings) {
  (void)self;
  *settings = NULL;
  return E_NOTIMPL;
}
static HRESULT STDMETHODCALLTYPE webview_add_navigation_starting(ICoreWebView2_19* self,
                                                                 ICoreWebView2NavigationStartingEventHandler* handler,
                                                                 EventRegistrationToken* token) {
  (void)self, (void)handler;
  token->value = 1;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE webview_add_resource_filter(ICoreWebView2_19* self, const LPCWSTR uri,
                                                             const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  (void)self, (void)uri, (void)context;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE webview_add_resource_requested(ICoreWebView2_19* self,
                                                                ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                                EventRegistrationToken* token) {
  (void)self, (void)handler;
  token->value = 2;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE webview_add_message_received(ICoreWebView2_19* self,
                                                              ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                              EventRegistrationToken* token) {
  (void)self, (void)handler;
  token->value = 3;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE webview_add_script(
    ICoreWebView2_19* self, LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  WebView2DoubleRecord* record = ((Webview*)self)->record;
  (void)script;
  keep((IUnknown**)&record->script_added, (IUnknown*)handler);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE webview_navigate(ICoreWebView2_19* self, LPCWSTR uri) {
  (void)uri;
  ++((Webview*)self)->record->navigations;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE webview_add_new_window(ICoreWebView2_19* self,
                                                        ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                        EventRegistrationToken* token) {
  WebView2DoubleRecord* record = ((Webview*)self)->record;
  keep((IUnknown**)&record->new_window, (IUnknown*)handler);
  token->value = 5;
  return S_OK;
}
// The page the webviews show.
static HRESULT STDMETHODCALLTYPE webview_get_source(ICoreWebView2_19* self, LPWSTR* uri) {
  static const wchar_t page[] = L"dusklight://localhost/index.html";
  (void)self;
  *uri = CoTaskMemAlloc(sizeof(page));
  if (*uri == NULL) return E_OUTOFMEMORY;
  memcpy(*uri, page, sizeof(page));
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE webview_post_json(ICoreWebView2_19* self, LPCWSTR json) {
  (void)self, (void)json;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE webview_execute_script(ICoreWebView2_19* self, LPCWSTR script,
                                                        ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  (void)script, (void)handler;
  ++((Webview*)self)->record->scripts_run;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE webview_add_process_failed(ICoreWebView2_19* self,
                                                            ICoreWebView2ProcessFailedEventHandler* handler,
                                                            EventRegistrationToken* token) {
  WebView2DoubleRecord* record = ((Webview*)self)->record;
  keep((IUnknown**)&record->process_failed, (IUnknown*)handler);
  token->value = 4;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE webview_get_memory_target(ICoreWebView2_19* self,
                                                           COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL* level) {
  const WebView2DoubleRecord* record = ((const Webview*)self)->record;
  *level = record->target_count > 0 ? record->targets[record->target_count - 1]
                                    : COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE webview_put_memory_target(ICoreWebView2_19* self,
                                                           COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) {
  WebView2DoubleRecord* record = ((Webview*)self)->record;
  if (record->target_count < (int)(sizeof(record->targets) / sizeof(record->targets[0]))) {
    record->targets[record->target_count++] = level;
  }
  return S_OK;
}

static const ICoreWebView2_19Vtbl webview_table = {
    .QueryInterface = webview_query,
    .AddRef = webview_add_reference,
    .Release = webview_release,
    .get_Settings = webview_get_settings,
    .add_NavigationStarting = webview_add_navigation_starting,
    .AddWebResourceRequestedFilter = webview_add_resource_filter,
    .add_WebResourceRequested = webview_add_resource_requested,
    .add_WebMessageReceived = webview_add_message_received,
    .AddScriptToExecuteOnDocumentCreated = webview_add_script,
    .Navigate = webview_navigate,
    .add_NewWindowRequested = webview_add_new_window,
    .get_Source = webview_get_source,
    .PostWebMessageAsJson = webview_post_json,
    .ExecuteScript = webview_execute_script,
    .add_ProcessFailed = webview_add_process_failed,
    .get_MemoryUsageTargetLevel = webview_get_memory_target,
    .put_MemoryUsageTargetLevel = webview_put_memory_target,
};

// --- the controller, which holds the webview

typedef struct Controller {
  Object base;
  ICoreWebView2_19* webview;
  WebView2DoubleRecord* record;
} Controller;

static HRESULT STDMETHODCALLTYPE controller_query(ICoreWebView2Controller* self, REFIID iid, void** object) {
  return answer((Object*)self, IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_ICoreWebView2Controller), object);
}
static ULONG STDMETHODCALLTYPE controller_add_reference(ICoreWebView2Controller* self) {
  return add_reference((Object*)self);
}
static ULONG STDMETHODCALLTYPE controller_release(ICoreWebView2Controller* self) {
  Controller* controller = (Controller*)self;
  ICoreWebView2_19* webview = controller->webview;
  const ULONG left = release((Object*)self);
  if (left == 0) webview->lpVtbl->Release(webview);
  return left;
}
static HRESULT STDMETHODCALLTYPE controller_put_visible(ICoreWebView2Controller* self, BOOL visible) {
  (void)self, (void)visible;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_put_bounds(ICoreWebView2Controller* self, RECT bounds) {
  ((Controller*)self)->record->bounds = bounds;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_move_focus(ICoreWebView2Controller* self,
                                                       COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  (void)self, (void)reason;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_parent_moved(ICoreWebView2Controller* self) {
  (void)self;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_close(ICoreWebView2Controller* self) {
  ++((Controller*)self)->record->controllers_closed;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_get_webview(ICoreWebView2Controller* self, ICoreWebView2** webview) {
  ICoreWebView2_19* held = ((Controller*)self)->webview;
  held->lpVtbl->AddRef(held);
  *webview = (ICoreWebView2*)held;
  return S_OK;
}

static const ICoreWebView2ControllerVtbl controller_table = {
    .QueryInterface = controller_query,
    .AddRef = controller_add_reference,
    .Release = controller_release,
    .put_IsVisible = controller_put_visible,
    .put_Bounds = controller_put_bounds,
    .MoveFocus = controller_move_focus,
    .NotifyParentWindowPositionChanged = controller_parent_moved,
    .Close = controller_close,
    .get_CoreWebView2 = controller_get_webview,
};

// --- the environment, which makes a controller at once for each window

typedef struct Environment {
  Object base;
  int with_memory_target;
  WebView2DoubleRecord* record;
} Environment;

static HRESULT STDMETHODCALLTYPE environment_query(ICoreWebView2Environment* self, REFIID iid, void** object) {
  return answer((Object*)self, IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_ICoreWebView2Environment),
                object);
}
static ULONG STDMETHODCALLTYPE environment_add_reference(ICoreWebView2Environment* self) {
  return add_reference((Object*)self);
}
static ULONG STDMETHODCALLTYPE environment_release(ICoreWebView2Environment* self) { return release((Object*)self); }
static HRESULT STDMETHODCALLTYPE environment_add_new_version(
    ICoreWebView2Environment* self, ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
    EventRegistrationToken* token) {
  WebView2DoubleRecord* record = ((Environment*)self)->record;
  keep((IUnknown**)&record->new_version, (IUnknown*)handler);
  token->value = 6;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE environment_create_controller(
    ICoreWebView2Environment* self, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  (void)parent;
  const Environment* environment = (const Environment*)self;
  if (environment->record->fail_controllers) {
    handler->lpVtbl->Invoke(handler, E_FAIL, NULL);
    return S_OK;
  }
  Webview* webview = calloc(1, sizeof(Webview));
  Controller* controller = calloc(1, sizeof(Controller));
  if (webview == NULL || controller == NULL) {
    free(webview);
    free(controller);
    return E_OUTOFMEMORY;
  }
  *webview = (Webview){{&webview_table, 1}, environment->with_memory_target, environment->record};
  *controller = (Controller){{&controller_table, 1}, (ICoreWebView2_19*)webview, environment->record};
  ++environment->record->webviews_made;
  environment->record->made_by = self;
  const HRESULT result = handler->lpVtbl->Invoke(handler, S_OK, (ICoreWebView2Controller*)controller);
  controller_release((ICoreWebView2Controller*)controller);
  return result;
}

static const ICoreWebView2EnvironmentVtbl environment_table = {
    .QueryInterface = environment_query,
    .AddRef = environment_add_reference,
    .Release = environment_release,
    .CreateCoreWebView2Controller = environment_create_controller,
    .add_NewBrowserVersionAvailable = environment_add_new_version,
};

ICoreWebView2Environment* webview2_double_environment(int with_memory_target, WebView2DoubleRecord* record) {
  Environment* environment = calloc(1, sizeof(Environment));
  if (environment == NULL) return NULL;
  *environment = (Environment){{&environment_table, 1}, with_memory_target, record};
  return (ICoreWebView2Environment*)environment;
}

void webview2_double_forget(WebView2DoubleRecord* record) {
  keep((IUnknown**)&record->process_failed, NULL);
  keep((IUnknown**)&record->script_added, NULL);
  keep((IUnknown**)&record->new_window, NULL);
  keep((IUnknown**)&record->new_version, NULL);
}
