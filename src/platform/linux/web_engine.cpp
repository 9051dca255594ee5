#include "platform/linux/web_engine.hpp"

#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/linux/web_extension/messages.hpp"

namespace dusklight::platform::linux_backend {

namespace {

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

}  // namespace

WebEngine::WebEngine(const config::AppConfig& config) {
  const auto data_dir = std::string(g_get_user_data_dir()) + "/" + config.identity.identifier + "/webview";
  const auto cache_dir = std::string(g_get_user_cache_dir()) + "/" + config.identity.identifier + "/webview";
  // A fixed data folder, so the page's web storage outlives the process and every version.
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_.get(), config.page_scheme.c_str(), serve_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, config.page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config.page_scheme.c_str());
  trust_test_certificate(context_.get());
  if (const auto extensions = web_extension_dir()) {
    webkit_web_context_set_web_extensions_directory(context_.get(), extensions->c_str());
    has_web_extension_ = true;
  }
  allow_automation();
}

WebEngine::~WebEngine() {
  // The context may outlive this object for a moment (a view WebKit still holds): it must not
  // call back into it.
  g_signal_handlers_disconnect_by_data(context_.get(), this);
}

void WebEngine::serve_request(WebKitURISchemeRequest* request, gpointer self) {
  auto& engine = *static_cast<WebEngine*>(self);
  const auto found = engine.views_.find(webkit_uri_scheme_request_get_web_view(request));
  if (found == engine.views_.end()) {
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
  auto response = found->second(path);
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

#ifdef DUSKLIGHT_ALLOW_AUTOMATION
// Test builds let WebKitWebDriver drive the window: the driver's session gets the existing view,
// and later views of the context as windows of their own.
void WebEngine::allow_automation() {
  webkit_web_context_set_automation_allowed(context_.get(), TRUE);
  g_signal_connect(context_.get(), "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                     auto& engine = *static_cast<WebEngine*>(self);
                     engine.driven_ = true;
                     auto* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, "Dusklight");
                     webkit_application_info_set_version(info, 1, 5, 1);
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer owner) -> WebKitWebView* {
                                        auto& views = static_cast<WebEngine*>(owner)->views_;
                                        return views.empty() ? nullptr : views.begin()->first;
                                      }),
                                      self);
                     if (engine.on_driven_) engine.on_driven_();
                   }),
                   this);
}
bool views_controlled_by_automation() { return true; }
#else
void WebEngine::allow_automation() {}
bool views_controlled_by_automation() { return false; }
#endif

}  // namespace dusklight::platform::linux_backend
