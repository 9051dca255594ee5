#include "platform/linux/page_view.hpp"

#include <malloc.h>

#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/linux/gobject.hpp"
#include "platform/linux/web_extension/messages.hpp"

namespace dusklight::platform::linux_backend {

namespace {

constexpr const char* message_handler = "dusklight";
// How long after the webview hides the page is asked to give memory back: long enough for the
// page to have taken its view down and for WebKit to have dropped what it drew.
constexpr guint give_back_delay_seconds = 5;
// A message this large leaves the memory it used with the allocator: see on_message.
constexpr std::size_t large_message_bytes = std::size_t{1} << 20U;

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "the web process crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "the web process went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "the web process was ended";
  }
  return "the web process ended";
}

}  // namespace

PageView::PageView(std::shared_ptr<WebEngine> engine, GtkContainer* container, const config::WindowConfig& config,
                   Owner owner)
    : engine_(std::move(engine)), owner_(std::move(owner)) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, message_handler, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::dusklight",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<PageView*>(self)->on_message(value, reply);
                     return TRUE;
                   }),
                   this);
  WebKitUserScript* script =
      webkit_user_script_new(owner_.hooks.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine_->context(), "user-content-manager",
                                       content, "is-controlled-by-automation",
                                       views_controlled_by_automation() ? TRUE : FALSE, nullptr));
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
                     auto& page = *static_cast<PageView*>(self);
                     if (event == WEBKIT_LOAD_STARTED && page.owner_.on_load_started) page.owner_.on_load_started();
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
                     const auto& origin = static_cast<PageView*>(self)->origin_;
                     if (uri != nullptr && std::string_view(uri).starts_with(origin)) return FALSE;
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   this);
  // A web process that ends unasked (a crash, the out-of-memory killer) leaves the view with no
  // page: the window is told on a later turn, where it may drop this view.
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     auto& page = *static_cast<PageView*>(self);
                     post_to_ui([weak = std::weak_ptr(page.self_), why = std::string(termination_reason(reason))] {
                       if (const auto alive = weak.lock(); alive && (*alive)->owner_.on_lost)
                         (*alive)->owner_.on_lost(why);
                     });
                   }),
                   this);
  g_signal_connect(view_, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     auto& press = static_cast<PageView*>(self)->last_press_;
                     press.button = event->button;
                     press.root_x = static_cast<int>(event->x_root);
                     press.root_y = static_cast<int>(event->y_root);
                     press.time = event->time;
                     return FALSE;
                   }),
                   this);

  engine_->add_view(view_, owner_.hooks.serve);
  gtk_container_add(container, GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, config.url.c_str());
}

PageView::~PageView() {
  self_.reset();
  stop_give_back();
  // The view goes now and takes its web process with it; nothing of it calls back here.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  engine_->remove_view(view_);
  gtk_widget_destroy(GTK_WIDGET(view_));
}

void PageView::set_visible(bool on) {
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
}

void PageView::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Once the webview has stayed hidden a little while, the host gives back the heap that serving
// and drawing the page left free, and the page's web process collects its garbage and does the
// same (our extension does it there).
void PageView::give_back_soon() {
  stop_give_back();
  give_back_source_ = g_timeout_add_seconds(
      give_back_delay_seconds,
      +[](gpointer data) -> gboolean {
        auto& self = *static_cast<PageView*>(data);
        self.give_back_source_ = 0;
        malloc_trim(0);
        if (!self.engine_->has_web_extension()) return G_SOURCE_REMOVE;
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

void PageView::stop_give_back() {
  if (give_back_source_ != 0) g_source_remove(std::exchange(give_back_source_, 0));
}

void PageView::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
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
  owner_.hooks.on_message(owner_.window, std::move(text), uri != nullptr ? uri : "", std::move(answer));
  // The copies of a large message were freed just now, but glibc keeps freed memory for reuse;
  // give it back, so that a page cannot leave the host holding tens of megabytes.
  if (large) malloc_trim(0);
}

}  // namespace dusklight::platform::linux_backend
