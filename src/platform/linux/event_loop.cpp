// The GTK3 event loop and the window with its WebKitGTK webview.

#include "platform/event_loop.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/linux/colour_scheme_follower.hpp"
#include "platform/linux/engine_tuning.hpp"
#include "platform/linux/gobject.hpp"
#include "platform/linux/web_extension/messages.hpp"

namespace dusklight::platform {

namespace {

using linux_backend::GCharPtr;
using linux_backend::GErrorPtr;
using linux_backend::GObjectPtr;
using linux_backend::post_to_ui;

constexpr const char* message_handler = "dusklight";
// How long after the webview hides the page is asked to give memory back: long enough for the
// page to have taken its view down and for WebKit to have dropped what it drew.
constexpr guint give_back_delay_seconds = 5;

// The folder of the program's web-process extension, relative to the program's own folder.
#ifndef DUSKLIGHT_WEB_EXTENSION_DIR
#define DUSKLIGHT_WEB_EXTENSION_DIR "../lib/dusklight"
#endif

// Where WebKit finds our web-process extension: web-extension/ beside a program run from the build
// folder, else the installed library folder. None: the page runs without it and keeps what it
// drew while hidden, as any page would.
std::optional<std::string> web_extension_dir() {
  GCharPtr program(g_file_read_link("/proc/self/exe", nullptr));
  if (!program) return std::nullopt;
  GCharPtr folder(g_path_get_dirname(program.get()));
  for (const char* relative : {"web-extension", DUSKLIGHT_WEB_EXTENSION_DIR}) {
    GCharPtr dir(g_build_filename(folder.get(), relative, nullptr));
    GCharPtr module(g_build_filename(dir.get(), web_extension::module_name, nullptr));
    if (g_file_test(module.get(), G_FILE_TEST_IS_REGULAR) != FALSE) return std::string(dir.get());
  }
  return std::nullopt;
}
// A message this large leaves the memory it used with the allocator: see on_message.
constexpr std::size_t large_message_bytes = std::size_t{1} << 20U;

// Test builds let the webview accept one extra server certificate for one host: the page's own
// requests (the release list) then reach a local fake service. Release builds set neither, and
// the webview trusts only the system's certificate store.
#ifndef DUSKLIGHT_WEBVIEW_TRUSTED_CERT_FILE
#define DUSKLIGHT_WEBVIEW_TRUSTED_CERT_FILE ""
#endif
#ifndef DUSKLIGHT_WEBVIEW_TRUSTED_CERT_HOST
#define DUSKLIGHT_WEBVIEW_TRUSTED_CERT_HOST ""
#endif

void trust_test_certificate(WebKitWebContext* context) {
  constexpr std::string_view file = DUSKLIGHT_WEBVIEW_TRUSTED_CERT_FILE;
  constexpr std::string_view host = DUSKLIGHT_WEBVIEW_TRUSTED_CERT_HOST;
  if (file.empty() || host.empty()) return;
  GError* raw_error = nullptr;
  GObjectPtr<GTlsCertificate> certificate(g_tls_certificate_new_from_file(file.data(), &raw_error));
  GErrorPtr error(raw_error);
  if (!certificate) {
    std::fprintf(stderr, "the webview's test certificate %s could not be read: %s\n", file.data(),
                 error ? error->message : "unknown error");
    return;
  }
  // WebKit matches the host alone, whatever the port.
  webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host.data());
}

class GtkWebviewWindow;

// Under Wayland the token handed to GDK is the activation request itself (sent at once for a
// realized window); presenting the window after it would ask again, with a token of the toolkit's
// own. A token serves one request. GtkWindow's own setter is not used: it keeps the token and
// sends it again the next time the window is mapped.
void activate_with_token(GtkWindow* window, const std::string& token) {
  if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window)); native != nullptr) {
    gdk_window_set_startup_id(native, token.c_str());
  }
}

class GtkEventLoop final : public EventLoop {
 public:
  explicit GtkEventLoop(const config::AppConfig& config);

  std::expected<std::unique_ptr<Window>, std::string> create_window(const config::WindowConfig& window,
                                                                    WebviewHooks hooks) override;
  int run(std::function<void()> on_ready) override;
  bool request_exit(int status) override;
  void post(std::function<void()> task) override { post_to_ui(std::move(task)); }
  void watch_colour_scheme(std::function<void(bool dark)> on_change) override {
    follower_.on_change(std::move(on_change));
  }

  void forget(WebKitWebView* view) { windows_.erase(view); }
  [[nodiscard]] bool has_web_extension() const { return has_web_extension_; }

 private:
  static void serve_request(WebKitURISchemeRequest* request, gpointer self);
  void install_default_icon(const config::AppConfig& config);
  void allow_automation();

  std::string scheme_;
  GObjectPtr<WebKitWebContext> context_;
  std::map<WebKitWebView*, GtkWebviewWindow*> windows_;
  bool has_web_extension_ = false;
  linux_backend::ColourSchemeFollower follower_;
  std::atomic<int> exit_status_ = 0;
};

class GtkWebviewWindow final : public Window {
 public:
  GtkWebviewWindow(GtkEventLoop& loop, WebKitWebContext* context, const config::WindowConfig& config,
                   WebviewHooks hooks);
  ~GtkWebviewWindow() override;

  [[nodiscard]] const std::string& label() const override { return label_; }
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  void set_activation(const Activation& activation) override {
    activation_ = activation;
    presented_ = false;
  }
  [[nodiscard]] bool is_visible() const override { return gtk_widget_get_visible(window_) != FALSE; }
  std::expected<void, std::string> set_always_on_top(bool on) override {
    if (on && !on_x11_) return std::unexpected("a Wayland compositor keeps no window above the others for GTK 3");
    gtk_window_set_keep_above(GTK_WINDOW(window_), on ? TRUE : FALSE);
    return {};
  }
  // GTK draws no shadow of its own around a window without decorations; the window manager decides.
  std::expected<void, std::string> set_shadow(bool) override { return {}; }
  // The Linux desktop offers no backdrop materials: every effect does nothing, as on Windows 10.
  std::expected<void, std::string> set_effects(const std::vector<std::string>&) override { return {}; }
  std::expected<void, std::string> unminimize() override {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  }
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> minimize() override {
    gtk_window_iconify(GTK_WINDOW(window_));
    return {};
  }
  std::expected<void, std::string> set_maximized(bool on) override {
    if (on) {
      gtk_window_maximize(GTK_WINDOW(window_));
    } else {
      gtk_window_unmaximize(GTK_WINDOW(window_));
    }
    return {};
  }
  std::expected<void, std::string> set_fullscreen(bool on) override {
    if (on) {
      gtk_window_fullscreen(GTK_WINDOW(window_));
    } else {
      gtk_window_unfullscreen(GTK_WINDOW(window_));
    }
    return {};
  }
  std::expected<void, std::string> set_decorations(bool on) override {
    gtk_window_set_decorated(GTK_WINDOW(window_), on ? TRUE : FALSE);
    return {};
  }
  std::expected<void, std::string> set_title(const std::string& title) override {
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    return {};
  }
  [[nodiscard]] std::string title() const override {
    const gchar* title = gtk_window_get_title(GTK_WINDOW(window_));
    return title != nullptr ? title : "";
  }
  [[nodiscard]] bool flag(WindowFlag flag) const override;
  [[nodiscard]] WindowGeometry geometry() const override;
  [[nodiscard]] std::vector<ScreenArea> work_areas() const override;
  std::expected<void, std::string> set_geometry(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                std::uint32_t height) override;
  std::expected<void, std::string> start_dragging() override;
  std::expected<void, std::string> set_webview_visible(bool on) override {
    if (on) {
      stop_give_back();
      gtk_widget_show(GTK_WIDGET(view_));
      // Hiding took the keyboard focus away from the view, and GTK does not give it back: the
      // page is the window's whole content, so it takes the focus again.
      gtk_widget_grab_focus(GTK_WIDGET(view_));
    } else {
      gtk_widget_hide(GTK_WIDGET(view_));
      give_back_soon();
    }
    return {};
  }
  void evaluate_script(std::string script) override;

  [[nodiscard]] WebKitWebView* view() const { return view_; }
  const WebviewHooks& hooks() const { return hooks_; }

 private:
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  [[nodiscard]] bool moved_away() const {
    return (state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
  }
  void remember_place();
  void give_back_soon();
  void stop_give_back();
  void present(const Activation& activation);
  void present_after_first_frame(const Activation& activation);
  guint32 user_time(const Activation& activation);

  GtkEventLoop& loop_;
  std::string label_;
  std::string origin_;
  WebviewHooks hooks_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool maximizable_ = true;
  bool minimizable_ = true;
  // Whether the display is an X server: only there does GTK learn where a toplevel is and put it
  // somewhere. A Wayland compositor places windows itself and GTK reports them all at 0,0.
  bool on_x11_ = false;
  GdkWindowState state_ = static_cast<GdkWindowState>(0);
  int restored_x_ = 0;
  int restored_y_ = 0;
  // Where the window is while it is mapped, and was when last mapped (or was put since) while it
  // is hidden: GTK reports a hidden window's position as its centring spot and centres it again
  // at every show, so the place is kept here and given back before each show.
  struct Place {
    int x = 0;
    int y = 0;
  };
  std::optional<Place> place_;
  // Whether the configuration lets the window take the focus when the page shows it.
  bool focus_on_map_ = false;
  // The user's action behind the next show and focus request (set_activation), and whether the
  // show has already used it, so that the focus request after it asks for nothing more.
  std::optional<Activation> activation_;
  bool presented_ = false;
  // The activation that waits for the window's first frame (Wayland), and the handler that waits.
  std::optional<Activation> after_first_frame_;
  gulong first_frame_handler_ = 0;
  // The pending request to the page to give memory back, a few seconds after the webview hid.
  guint give_back_source_ = 0;
  // The page's last mouse button press: a drag of the window starts from it.
  struct Press {
    guint button = 0;
    int root_x = 0;
    int root_y = 0;
    guint32 time = GDK_CURRENT_TIME;
  } last_press_;
};

GtkEventLoop::GtkEventLoop(const config::AppConfig& config) : scheme_(config.page_scheme) {
  const auto data_dir = std::string(g_get_user_data_dir()) + "/" + config.identity.identifier + "/webview";
  const auto cache_dir = std::string(g_get_user_cache_dir()) + "/" + config.identity.identifier + "/webview";
  // A fixed data folder, so the page's web storage outlives the process and every version.
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_.get(), scheme_.c_str(), serve_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_.c_str());
  trust_test_certificate(context_.get());
  if (const auto extensions = web_extension_dir()) {
    webkit_web_context_set_web_extensions_directory(context_.get(), extensions->c_str());
    has_web_extension_ = true;
  }
  install_default_icon(config);
  allow_automation();
}

void GtkEventLoop::install_default_icon(const config::AppConfig& config) {
  const int size = config.default_window_icon_size;
  if (config.default_window_icon.size() != static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4) return;
  GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(config.default_window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                      size, size, size * 4, nullptr, nullptr));
  gtk_window_set_default_icon(icon.get());
}

#ifdef DUSKLIGHT_ALLOW_AUTOMATION
// Test builds let WebKitWebDriver drive the window: the driver's session gets the existing view.
void GtkEventLoop::allow_automation() {
  webkit_web_context_set_automation_allowed(context_.get(), TRUE);
  g_signal_connect(context_.get(), "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                     auto* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, "Dusklight");
                     webkit_application_info_set_version(info, 1, 5, 1);
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer loop) -> WebKitWebView* {
                                        auto& windows = static_cast<GtkEventLoop*>(loop)->windows_;
                                        return windows.empty() ? nullptr : windows.begin()->first;
                                      }),
                                      self);
                   }),
                   this);
}
constexpr bool controlled_by_automation = true;
#else
void GtkEventLoop::allow_automation() {}
constexpr bool controlled_by_automation = false;
#endif

void GtkEventLoop::serve_request(WebKitURISchemeRequest* request, gpointer self) {
  auto& loop = *static_cast<GtkEventLoop*>(self);
  const auto found = loop.windows_.find(webkit_uri_scheme_request_get_web_view(request));
  if (found == loop.windows_.end()) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no window for this page"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The path as it stands in the URL, still percent-encoded: the shell decodes it once.
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = "/";
  if (GUri* parsed = g_uri_parse(uri, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), nullptr)) {
    path = g_uri_get_path(parsed);
    g_uri_unref(parsed);
  }
  auto response = found->second->hooks().serve(path);
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> reply(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
  // The type above is what the loader goes by; the page's fetch() sees only headers, and without
  // this one it reads a null Content-Type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes the headers
  webkit_uri_scheme_response_set_status(reply.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

std::expected<std::unique_ptr<Window>, std::string> GtkEventLoop::create_window(const config::WindowConfig& window,
                                                                                WebviewHooks hooks) {
  auto created = std::make_unique<GtkWebviewWindow>(*this, context_.get(), window, std::move(hooks));
  windows_[created->view()] = created.get();
  return created;
}

int GtkEventLoop::run(std::function<void()> on_ready) {
  post_to_ui(std::move(on_ready));
  gtk_main();
  return exit_status_;
}

bool GtkEventLoop::request_exit(int status) {
  exit_status_ = status;
  post_to_ui([] { gtk_main_quit(); });
  return true;
}

GtkWebviewWindow::GtkWebviewWindow(GtkEventLoop& loop, WebKitWebContext* context, const config::WindowConfig& config,
                                   WebviewHooks hooks)
    : loop_(loop), label_(config.label), hooks_(std::move(hooks)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  GtkWindow* gtk_window = GTK_WINDOW(window_);
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_default_size(gtk_window, static_cast<int>(config.inner_size.width),
                              static_cast<int>(config.inner_size.height));
  GdkGeometry limits{};
  int hints = 0;
  if (config.min_inner_size) {
    limits.min_width = static_cast<int>(config.min_inner_size->width);
    limits.min_height = static_cast<int>(config.min_inner_size->height);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_inner_size) {
    limits.max_width = static_cast<int>(config.max_inner_size->width);
    limits.max_height = static_cast<int>(config.max_inner_size->height);
    hints |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(gtk_window, nullptr, &limits, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(gtk_window, config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(gtk_window, config.decorations ? TRUE : FALSE);
#ifdef GDK_WINDOWING_X11
  on_x11_ = GDK_IS_X11_DISPLAY(gtk_widget_get_display(window_)) != FALSE;
#endif
  gtk_window_set_keep_above(gtk_window, config.always_on_top ? TRUE : FALSE);
  gtk_window_set_keep_below(gtk_window, config.always_on_bottom ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar ? TRUE : FALSE);
  focus_on_map_ = config.focus;
  gtk_window_set_focus_on_map(gtk_window, config.focus ? TRUE : FALSE);
  gtk_window_set_deletable(gtk_window, config.closable ? TRUE : FALSE);
  if (config.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  if (config.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, visual);
    }
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, message_handler, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::dusklight",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<GtkWebviewWindow*>(self)->on_message(value, reply);
                     return TRUE;
                   }),
                   this);
  WebKitUserScript* script = webkit_user_script_new(hooks_.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "is-controlled-by-automation", controlled_by_automation, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, config.devtools ? TRUE : FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  // One small page needs no GPU compositing. Composited, the web process keeps about 100 MiB of
  // GL surfaces and textures (llvmpipe where there is no GPU) after the window was shown once,
  // and never gives them back while hidden; painted by the CPU it keeps about 15 MiB. The window
  // stays transparent: the page is painted with its alpha into the RGBA visual.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (config.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }

  // A new page forgets what the old one registered with the shell.
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto& window = *static_cast<GtkWebviewWindow*>(self);
                     if (event == WEBKIT_LOAD_STARTED && window.hooks_.on_page_load) window.hooks_.on_page_load(window);
                   }),
                   this);
  // The window shows only the embedded page: navigations of the main frame elsewhere are refused.
  origin_ = config.url.substr(0, config.url.find('/', config.url.find("://") + 3) + 1);
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) -> gboolean {
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     auto* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     const auto& origin = static_cast<GtkWebviewWindow*>(self)->origin_;
                     if (uri != nullptr && std::string_view(uri).starts_with(origin)) return FALSE;
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   this);
  // A close request never closes the window by itself: the shell asks the page first.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto& window = *static_cast<GtkWebviewWindow*>(self);
                     if (window.hooks_.on_close_requested) window.hooks_.on_close_requested(window);
                     return TRUE;
                   }),
                   this);

  maximizable_ = config.maximizable;
  minimizable_ = config.minimizable;
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                     static_cast<GtkWebviewWindow*>(self)->state_ = event->new_window_state;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer self) -> gboolean {
                     static_cast<GtkWebviewWindow*>(self)->remember_place();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto& window = *static_cast<GtkWebviewWindow*>(self);
                     if (window.hooks_.on_focus_changed) window.hooks_.on_focus_changed(window, true);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto& window = *static_cast<GtkWebviewWindow*>(self);
                     if (window.hooks_.on_focus_changed) window.hooks_.on_focus_changed(window, false);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     auto& press = static_cast<GtkWebviewWindow*>(self)->last_press_;
                     press.button = event->button;
                     press.root_x = static_cast<int>(event->x_root);
                     press.root_y = static_cast<int>(event->y_root);
                     press.time = event->time;
                     return FALSE;
                   }),
                   this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, config.url.c_str());
  if (config.visible) gtk_widget_show(window_);
}

GtkWebviewWindow::~GtkWebviewWindow() {
  stop_give_back();
  loop_.forget(view_);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

bool GtkWebviewWindow::flag(WindowFlag flag) const {
  GtkWindow* window = GTK_WINDOW(window_);
  switch (flag) {
    case WindowFlag::focused:
      return gtk_window_is_active(window) != FALSE;
    case WindowFlag::minimized:
      return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
    case WindowFlag::maximized:
      return (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    case WindowFlag::fullscreen:
      return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    case WindowFlag::decorated:
      return gtk_window_get_decorated(window) != FALSE;
    case WindowFlag::resizable:
      return gtk_window_get_resizable(window) != FALSE;
    case WindowFlag::maximizable:
      return maximizable_;
    case WindowFlag::minimizable:
      return minimizable_;
    case WindowFlag::closable:
      return gtk_window_get_deletable(window) != FALSE;
    case WindowFlag::enabled:
      return gtk_widget_get_sensitive(window_) != FALSE;
  }
  return false;
}

std::vector<ScreenArea> GtkWebviewWindow::work_areas() const {
  std::vector<ScreenArea> areas;
  GdkDisplay* display = gtk_widget_get_display(window_);
  const int monitors = gdk_display_get_n_monitors(display);
  areas.reserve(static_cast<std::size_t>(std::max(monitors, 0)));
  for (int i = 0; i < monitors; ++i) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
    areas.push_back({area.x, area.y, static_cast<std::uint32_t>(std::max(area.width, 0)),
                     static_cast<std::uint32_t>(std::max(area.height, 0))});
  }
  return areas;
}

WindowGeometry GtkWebviewWindow::geometry() const {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  const auto inner_width = static_cast<std::uint32_t>(std::max(width, 0));
  const auto inner_height = static_cast<std::uint32_t>(std::max(height, 0));
  if (!on_x11_) return {.width = inner_width, .height = inner_height, .position_known = false};
  int x = 0;
  int y = 0;
  if (gtk_widget_get_mapped(window_) == FALSE && place_) {
    x = place_->x;
    y = place_->y;
  } else {
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  }
  return {x, y, inner_width, inner_height, moved_away() ? restored_x_ : x, moved_away() ? restored_y_ : y};
}

// Only a mapped window's position is where it is: an unmapped one reports where GTK would centre
// it next.
void GtkWebviewWindow::remember_place() {
  if (gtk_widget_get_mapped(window_) == FALSE || !on_x11_) return;
  Place place;
  gtk_window_get_position(GTK_WINDOW(window_), &place.x, &place.y);
  place_ = place;
  if (!moved_away()) {
    restored_x_ = place.x;
    restored_y_ = place.y;
  }
}

std::expected<void, std::string> GtkWebviewWindow::set_geometry(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                                std::uint32_t height) {
  gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(std::max(width, 1U)), static_cast<int>(std::max(height, 1U)));
  // The compositor places the window: it is not moved.
  if (!on_x11_) return {};
  gtk_window_move(GTK_WINDOW(window_), x, y);
  // A mapped window reports its new place once the window manager has moved it; a hidden one
  // goes there at its next show.
  if (gtk_widget_get_mapped(window_) == FALSE) {
    place_ = Place{x, y};
    if (!moved_away()) {
      restored_x_ = x;
      restored_y_ = y;
    }
  }
  return {};
}

// Once the webview has stayed hidden a little while, the host gives back the heap that serving
// and drawing the page left free, and the page's web process collects its garbage and does the
// same (our extension does it there).
void GtkWebviewWindow::give_back_soon() {
  stop_give_back();
  give_back_source_ = g_timeout_add_seconds(
      give_back_delay_seconds,
      +[](gpointer data) -> gboolean {
        auto& self = *static_cast<GtkWebviewWindow*>(data);
        self.give_back_source_ = 0;
        malloc_trim(0);
        if (!self.loop_.has_web_extension()) return G_SOURCE_REMOVE;
        webkit_web_view_send_message_to_page(
            self.view_, webkit_user_message_new(web_extension::hidden_message, nullptr), nullptr,
            +[](GObject* view, GAsyncResult* result, gpointer) {
              GError* raw_error = nullptr;
              GObjectPtr<WebKitUserMessage> reply(
                  webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &raw_error));
              GErrorPtr error(raw_error);
              if (error) std::fprintf(stderr, "the page did not give memory back: %s\n", error->message);
            },
            nullptr);
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkWebviewWindow::stop_give_back() {
  if (give_back_source_ != 0) g_source_remove(std::exchange(give_back_source_, 0));
}

std::expected<void, std::string> GtkWebviewWindow::hide() {
  remember_place();
  gtk_widget_hide(window_);
  return {};
}

std::expected<void, std::string> GtkWebviewWindow::show() {
  // The page comes up with the window. The page shows its webview itself when the window gains
  // the focus, but the focus may stay elsewhere (focus-stealing prevention, a Wayland compositor
  // that saw no token, a seat without a keyboard), and the window would be mapped blank.
  if (gtk_widget_get_visible(GTK_WIDGET(view_)) == FALSE) (void)set_webview_visible(true);
  if (gtk_widget_get_visible(window_) != FALSE) return {};
  if (place_) {
    // From now on the window goes where it was, not to the centre.
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_NONE);
    const Place back = moved_away() ? Place{restored_x_, restored_y_} : *place_;
    gtk_window_move(GTK_WINDOW(window_), back.x, back.y);
  }
  if (activation_) {
    present(*activation_);
    activation_.reset();
    presented_ = true;
  } else {
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), focus_on_map_ ? TRUE : FALSE);
    gtk_widget_show(window_);
  }
  return {};
}

std::expected<void, std::string> GtkWebviewWindow::set_focus() {
  // The show just before asked for the focus already, on the user's behalf: asking again would
  // spend the launcher's token twice, or ask for a token of the toolkit's own.
  if (std::exchange(presented_, false)) return {};
  if (activation_) {
    present(*activation_);
    activation_.reset();
  } else {
    gtk_window_present(GTK_WINDOW(window_));
  }
  return {};
}

// Shows the window, or raises it, asking for the focus on the strength of the user's action: a
// window manager that prevents focus stealing compares its time with the user's last action in
// other windows.
void GtkWebviewWindow::present(const Activation& activation) {
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_focus_on_map(window, TRUE);
  gtk_widget_realize(window_);
  if (!on_x11_ && gtk_widget_get_mapped(window_) == FALSE) {
    // A Wayland compositor may weigh an activation only for a surface it already shows (sway
    // drops one for a surface without a frame): the window comes up first and asks once its first
    // frame has gone out.
    gtk_widget_show(window_);
    present_after_first_frame(activation);
    return;
  }
  if (!on_x11_ && !activation.token.empty()) {
    activate_with_token(window, activation.token);
    return;
  }
  if (!activation.token.empty()) gtk_window_set_startup_id(window, activation.token.c_str());
  const guint32 time = user_time(activation);
#ifdef GDK_WINDOWING_X11
  // The window's own last-use time, which the window manager also weighs, for a window already
  // mapped too.
  if (GdkWindow* native = gtk_widget_get_window(window_);
      native != nullptr && GDK_IS_X11_WINDOW(native) && time != GDK_CURRENT_TIME) {
    gdk_x11_window_set_user_time(native, time);
  }
#endif
  gtk_window_present_with_time(window, time);
}

void GtkWebviewWindow::present_after_first_frame(const Activation& activation) {
  after_first_frame_ = activation;
  if (first_frame_handler_ != 0) return;
  first_frame_handler_ = g_signal_connect_after(
      window_, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer self) -> gboolean {
        auto& window = *static_cast<GtkWebviewWindow*>(self);
        g_signal_handler_disconnect(widget, std::exchange(window.first_frame_handler_, 0));
        // After the frame: the paint that draws it ends with the surface's commit.
        post_to_ui([held = std::shared_ptr<GtkWidget>(GTK_WIDGET(g_object_ref(widget)), g_object_unref),
                    activation = *std::exchange(window.after_first_frame_, std::nullopt)] {
          // Hidden again meanwhile: the request is void.
          if (gtk_widget_get_mapped(held.get()) == FALSE) return;
          if (activation.token.empty()) {
            gtk_window_present_with_time(GTK_WINDOW(held.get()), GDK_CURRENT_TIME);
          } else {
            activate_with_token(GTK_WINDOW(held.get()), activation.token);
          }
        });
        return FALSE;
      }),
      this);
}

// The time of the user's action on the display server's clock: as the desktop gave it, else from
// the startup-notification id ("..._TIME<time>"), else now, since the user has just acted.
guint32 GtkWebviewWindow::user_time(const Activation& activation) {
  if (activation.timestamp != 0) return activation.timestamp;
  const std::string_view token = activation.token;
  if (const auto mark = token.rfind("_TIME"); mark != std::string_view::npos) {
    guint32 time = 0;
    const auto digits = token.substr(mark + 5);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    if (error == std::errc() && end == digits.data() + digits.size() && time != 0) return time;
  }
#ifdef GDK_WINDOWING_X11
  if (GdkWindow* native = gtk_widget_get_window(window_); native != nullptr && GDK_IS_X11_WINDOW(native)) {
    return gdk_x11_get_server_time(native);
  }
#endif
  return GDK_CURRENT_TIME;
}

std::expected<void, std::string> GtkWebviewWindow::start_dragging() {
  if (last_press_.button == 0) return std::unexpected("no mouse button is pressed");
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<int>(last_press_.button), last_press_.root_x,
                             last_press_.root_y, last_press_.time);
  return {};
}

void GtkWebviewWindow::evaluate_script(std::string script) {
  GObjectPtr<WebKitWebView> view(WEBKIT_WEB_VIEW(g_object_ref(view_)));
  post_to_ui([view = std::shared_ptr<WebKitWebView>(view.release(), g_object_unref), script = std::move(script)] {
    webkit_web_view_evaluate_javascript(view.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

void GtkWebviewWindow::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The reply may come from another thread, later; it is handed back to the UI thread.
  std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                 webkit_script_message_reply_unref);
  std::shared_ptr<JSCContext> context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), g_object_unref);
  Reply answer = [held, context](std::expected<std::string, std::string> result) {
    post_to_ui([held, context, result = std::move(result)] {
      if (result) {
        GObjectPtr<JSCValue> text(jsc_value_new_string(context.get(), result->c_str()));
        webkit_script_message_reply_return_value(held.get(), text.get());
      } else {
        webkit_script_message_reply_return_error_message(held.get(), result.error().c_str());
      }
    });
  };
  if (!jsc_value_is_string(value)) {
    answer(std::unexpected("malformed call: the message must be JSON text"));
    return;
  }
  // As bytes with their length: a NUL in the text is part of it, not its end.
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data != nullptr ? data : "", size);
  g_bytes_unref(bytes);
  const gchar* uri = webkit_web_view_get_uri(view_);
  const bool large = text.size() > large_message_bytes;
  hooks_.on_message(*this, std::move(text), uri != nullptr ? uri : "", std::move(answer));
  // The copies of a large message were freed just now, but glibc keeps freed memory for reuse;
  // give it back, so that a page cannot leave the host holding tens of megabytes.
  if (large) malloc_trim(0);
}

}  // namespace

// The GTK backend writes its few errors to standard error itself.
std::expected<std::unique_ptr<EventLoop>, std::string> make_event_loop(const config::AppConfig& config,
                                                                       const ErrorLog& /*log_error*/) {
  // The program's identifier names its windows (the X11 class, the Wayland application id), so
  // docks and window switchers match them with its desktop entry and icon.
  // GTK's start sets the class from the name (first letter upper-cased): set it again after.
  g_set_prgname(config.identity.identifier.c_str());
  // Before GDK opens the display and before the first web context exists: both read it.
  linux_backend::tune_web_engine();
  if (gtk_init_check(nullptr, nullptr) == FALSE) return std::unexpected("cannot open the display");
  gdk_set_program_class(config.identity.identifier.c_str());
  return std::make_unique<GtkEventLoop>(config);
}

}  // namespace dusklight::platform
