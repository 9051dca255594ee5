// The WebView2 window's page side against small doubles of the SDK's interfaces: what Wine cannot
// run (it has no WebView2 Runtime) is checked here call by call, as the webview would make them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "com_double.hpp"
#include "config/page_table.hpp"
#include "platform/windows/webview2.hpp"
#include "platform/windows/webview2_options.hpp"
#include "shell/init_script.hpp"
#include "shell/page_server.hpp"
#include "support.hpp"

namespace dusklight::windows_tests {
namespace {

using platform::windows_backend::answer_json;
using platform::windows_backend::Com;
using platform::windows_backend::read_posted_call;

// No trailing slash: the tests append a path that starts with "/", or nothing at all, so the bare
// origin is itself one of the addresses tried.
constexpr std::string_view origin = "dusklight://localhost";

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// An empty optional stands for a message the page posted as an object. An empty string would still
// count as a string message.
class MessageArgs final : public Double<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::optional<std::string> text, std::string source)
      : text_(std::move(text)), source_(std::move(source)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give(source_, source); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    return give(text_ ? nlohmann::json(*text_).dump() : "{}", json);
  }
  // As the SDK does: a message that is not a string is E_INVALIDARG.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    // The out pointer is cleared before the failure is returned, so a caller that frees or reads
    // it regardless finds null and not garbage.
    if (!text_) {
      *text = nullptr;
      return E_INVALIDARG;
    }
    return give(*text_, text);
  }

 private:
  std::optional<std::string> text_;
  std::string source_;
};

class Request final : public Double<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return give("GET", method); }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  // Success with a null stream is how a request without a body looks, which fits the GET answered
  // above.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    *content = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    *headers = nullptr;
    return E_NOTIMPL;
  }

 private:
  std::string uri_;
};

// What the environment was asked to make: the response's parts as given.
struct Made {
  // Filled by draining the stream that was handed over, so a test compares the bytes themselves
  // and not a stream pointer.
  std::string body;
  int status = 0;
  std::string reason;
  std::string headers;
};

// Each member refuses, because the tests read a response's parts from `Made`. Only the address of
// this object counts: it shows which response was given to the args.
class Response final : public Double<ICoreWebView2WebResourceResponse> {
 public:
  HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR) override { return E_NOTIMPL; }
};

// Stands in for the factory of responses: CreateWebResourceResponse records what it was asked for
// in `made` and hands out the one `response_` each time.
class Environment final : public Double<ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2Controller(HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    // The texts are copied here because the caller's pointers need only stay valid until this call
    // returns. The body starts empty and is appended to below.
    Made asked{.body = {}, .status = status, .reason = narrow(reason), .headers = narrow(headers)};
    // The stream is read from its start, as the webview reads it.
    LARGE_INTEGER start{};
    // A stream that was filled by writing stands at its end; without this seek the loop would read
    // nothing and the body would look empty.
    content->Seek(start, STREAM_SEEK_SET, nullptr);
    char buffer[4096];
    // Reaching the end is not a failure of Read, so the loop also needs `got` to tell it when to
    // stop. A body of 5000 bytes arrives as 4096, then 904, then 0, which ends it.
    ULONG got = 0;
    while (SUCCEEDED(content->Read(buffer, sizeof(buffer), &got)) && got > 0) asked.body.append(buffer, got);
    made.push_back(std::move(asked));
    // An out parameter in COM carries a reference that the caller must release, so one is added
    // before the pointer is handed over.
    response_.AddRef();
    *response = &response_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override { return give("131.0", version); }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                                           EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return E_NOTIMPL; }

  // One entry for each response asked for, in order. The tests use its size to tell a request that
  // was answered (one entry) from one that was left alone (none).
  std::vector<Made> made;
  // A member and not a heap object, so the environment must outlive args that hold its address.
  // The tests declare the environment first, so it is destroyed last.
  Response response_;
};

class ResourceArgs final : public Double<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::string uri) : request_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    request_.AddRef();
    *request = &request_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    *response = response_;
    // With no response set yet the getter still succeeds and gives null, so there is nothing to
    // add a reference to.
    if (response_ != nullptr) response_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // The bare pointer is kept without a reference. That is enough here, since the response lives
    // inside the test's environment and is only compared by address.
    response_ = response;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  // Stays null until put_Response is called, which is how a test sees that a request was not taken
  // over.
  ICoreWebView2WebResourceResponse* response_ = nullptr;
  Request request_;
};

class NavigationArgs final : public Double<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  // This and the redirect flag are fixed, so between the cases only the address differs.
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    *value = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = 1;
    return S_OK;
  }
  // Starts as FALSE, meaning the navigation goes ahead unless the code under test calls
  // put_Cancel.
  BOOL cancel = FALSE;

 private:
  std::string uri_;
};
#pragma GCC diagnostic pop

TEST(WebView2Bridge, ACallArrivesWithItsIdAndThePagesAddress) {
  struct Delivered {
    std::uint64_t id;
    std::string text;
    std::string url;
  };
  // The expected split is at the first newline: "12\n{...\n..." gives id 12, and the second
  // newline stays in the text. The id must be digits alone, so a sign, a space before the newline
  // or an empty id drops the message. 18446744073709551615 is the largest 64-bit unsigned value
  // and is accepted; one more does not fit and is dropped.
  const struct {
    std::optional<std::string> posted;
    std::optional<Delivered> expected;
  } cases[] = {
      {"7\n{\"cmd\":\"set_system_theme\",\"args\":{}}",
       Delivered{7, "{\"cmd\":\"set_system_theme\",\"args\":{}}", "dusklight://localhost/index.html"}},
      // The call's text is passed on as it came, newlines and all: the shell judges it. WebView2
      // hands it over as a C string, so it ends at a NUL: what is left is a call the page could
      // have sent as it is.
      {std::string("12\n{\"cmd\":\n\"x\0\"}", 15), Delivered{12, "{\"cmd\":\n\"x", "dusklight://localhost/index.html"}},
      {"18446744073709551615\n{}", Delivered{18446744073709551615ULL, "{}", "dusklight://localhost/index.html"}},
      // No id, no one to answer: dropped.
      {"{\"cmd\":\"set_system_theme\"}", std::nullopt},
      {"\n{}", std::nullopt},
      {"-1\n{}", std::nullopt},
      {"7 \n{}", std::nullopt},
      {"18446744073709551616\n{}", std::nullopt},
      // An object posted by the page itself, not a string.
      {std::nullopt, std::nullopt},
  };
  for (const auto& [posted, expected] : cases) {
    MessageArgs args(posted, "dusklight://localhost/index.html");
    // Stays empty when the callback is not called, which is what a dropped message looks like.
    std::optional<Delivered> delivered;
    // S_OK is expected for dropped messages too, even for the object whose text could not be read:
    // a bad message from the page is not a failure of the event handler.
    EXPECT_EQ(platform::windows_backend::receive_message(
                  &args,
                  [&](platform::windows_backend::PostedCall call, std::string url) {
                    delivered = Delivered{call.id, std::move(call.text), std::move(url)};
                  }),
              S_OK);
    // An ASSERT, because the lines below read both optionals and must not run when only one has a
    // value.
    ASSERT_EQ(delivered.has_value(), expected.has_value()) << posted.value_or("(object)");
    if (!expected) continue;
    EXPECT_EQ(delivered->id, expected->id);
    EXPECT_EQ(delivered->text, expected->text);
    EXPECT_EQ(delivered->url, expected->url);
  }
}

// The result travels as a string that holds JSON text, not as nested JSON: "null" arrives as a
// string of four letters. The answers are parsed before they are compared, so key order and
// spacing do not matter.
TEST(WebView2Bridge, AnswersCarryTheIdAndTheResultTextOrTheError) {
  EXPECT_EQ(nlohmann::json::parse(answer_json(3, std::string("{\"a\":[1,2]}"))),
            (nlohmann::json{{"id", 3}, {"result", "{\"a\":[1,2]}"}}));
  EXPECT_EQ(nlohmann::json::parse(answer_json(4, std::string("null"))),
            (nlohmann::json{{"id", 4}, {"result", "null"}}));
  EXPECT_EQ(nlohmann::json::parse(answer_json(5, std::unexpected(std::string("x is not supported")))),
            (nlohmann::json{{"id", 5}, {"error", "x is not supported"}}));
  // Bytes that are not UTF-8 in an error (the page's own, quoted back) do not stop the answer.
  const auto broken = nlohmann::json::parse(answer_json(6, std::unexpected(std::string("bad \xff call"))));
  // parse throws on malformed text, so getting this far already shows that the answer is valid
  // JSON. What takes the place of the bad byte is left open; only the id and the type of the error
  // are checked.
  EXPECT_EQ(broken.at("id"), 6);
  EXPECT_TRUE(broken.at("error").is_string());
}

// The script is searched as text and not run, so rewording these expressions in it breaks the test
// even if their behaviour stays the same.
TEST(WebView2Bridge, TheInitScriptTalksToWebView2WhenWebKitIsAbsent) {
  const std::string script = shell::init_script({"windows", "10.0.19045"});
  EXPECT_NE(script.find("window.chrome.webview"), std::string::npos);
  // This is the sending end of the format that receive_message splits: id, newline, call. The
  // backslash is doubled because the script itself must contain the escape, which JavaScript turns
  // into a newline.
  EXPECT_NE(script.find("webview.postMessage(id + \"\\n\" + message)"), std::string::npos);
  EXPECT_NE(script.find("\"platform\":\"windows\""), std::string::npos);
}

// Binds the embedded table to a function of the path alone, the form in which serve_resource is
// given its page source.
platform::PageResponse serve_table(std::string_view path) { return shell::serve_page(config::embedded_page(), path); }

TEST(WebView2Page, ServesTheEmbeddedFilesWithTheirTypes) {
  for (const auto& file : config::embedded_page()) {
    // A new environment for each file, so that `made` counts this request only.
    Environment environment;
    // The query and the fragment must be cut off before the lookup. If they were not, the path
    // would match no file and the document would come back in place of the asset.
    ResourceArgs args(std::string(origin) + std::string(file.path) + "?v=1#top");
    ASSERT_EQ(platform::windows_backend::serve_resource(&environment, &args, origin, serve_table), S_OK);
    ASSERT_EQ(environment.made.size(), 1U) << file.path;
    EXPECT_EQ(args.response_, &environment.response_);
    const Made& made = environment.made.front();
    EXPECT_EQ(made.status, 200);
    EXPECT_EQ(made.reason, "OK");
    // The whole header text is compared, so an added header, such as a content encoding, would
    // fail here.
    EXPECT_EQ(made.headers, "Content-Type: " + std::string(file.content_type)) << file.path;
    EXPECT_EQ(made.body.size(), file.served_size) << file.path;
    // With `compressed` false, the `brotli` field holds the bytes as they are served, so the body
    // can be compared with it directly.
    EXPECT_FALSE(file.compressed);
    EXPECT_EQ(made.body, std::string(reinterpret_cast<const char*>(file.brotli.data()), file.brotli.size()));
  }
}

TEST(WebView2Page, AnUnknownPathGetsTheDocumentAndOtherOriginsAreLeftAlone) {
  // Taken straight from the page table, without the WebView2 side, so the expected body does not
  // depend on the code under test.
  const std::string document = serve_table("/index.html").body;
  // The empty path makes the bare origin. A missing script and an encoded parent path are treated
  // like other unknown paths: they get the document, with its text/html type.
  for (const std::string path : {"", "/", "/settings/theme", "/assets/missing.js", "/%2e%2e/secret"}) {
    Environment environment;
    ResourceArgs args(std::string(origin) + path);
    ASSERT_EQ(platform::windows_backend::serve_resource(&environment, &args, origin, serve_table), S_OK);
    ASSERT_EQ(environment.made.size(), 1U) << path;
    EXPECT_EQ(environment.made.front().headers, "Content-Type: text/html") << path;
    EXPECT_EQ(environment.made.front().body, document) << path;
  }
  // The first two begin with the full text of the origin, so a plain prefix match would wrongly
  // take them. The origin has to be followed by the end of the address or by a delimiter such as
  // "/".
  for (const std::string uri : {"dusklight://localhost.evil/index.html", "dusklight://localhostx/",
                                "https://localhost/", "https://api.github.com/repos", "DUSKLIGHT://other/index.html"}) {
    Environment environment;
    ResourceArgs args(uri);
    // Leaving a request alone is a success with no response made or set, not an error code.
    ASSERT_EQ(platform::windows_backend::serve_resource(&environment, &args, origin, serve_table), S_OK);
    EXPECT_TRUE(environment.made.empty()) << uri;
    EXPECT_EQ(args.response_, nullptr) << uri;
  }
}

TEST(WebView2Page, NavigatingAwayIsRefused) {
  const struct {
    const char* uri;
    bool allowed;
  } cases[] = {
      {"dusklight://localhost/index.html", true},
      {"dusklight://localhost/", true},
      {"dusklight://localhost", true},
      {"dusklight://localhost/index.html?x#y", true},
      {"dusklight://localhost.evil/index.html", false},
      {"dusklight://localhost@evil.com/", false},
      {"https://github.com/dusklight/Dusklight", false},
      {"file:///C:/Windows/win.ini", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, allowed] : cases) {
    NavigationArgs args(uri);
    // The handler returns S_OK in both cases; the refusal is carried by the cancel flag alone.
    EXPECT_EQ(platform::windows_backend::refuse_foreign_navigation(&args, origin), S_OK);
    EXPECT_EQ(args.cancel == FALSE, allowed) << uri;
  }
}

TEST(WebView2Environment, RegistersThePageSchemeAsSecureWithAHost) {
  const auto options = platform::windows_backend::make_environment_options(L"dusklight");
  // Custom schemes are registered through this later interface of the options object, so the test
  // cannot go on if the query gives nothing.
  auto fourth = options.query<ICoreWebView2EnvironmentOptions4>(IID_ICoreWebView2EnvironmentOptions4);
  ASSERT_TRUE(fourth);
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** list = nullptr;
  ASSERT_EQ(fourth->GetCustomSchemeRegistrations(&count, &list), S_OK);
  ASSERT_EQ(count, 1U);
  // The call hands over two things: an array and a reference on each entry in it. The entry is
  // taken out first, since the array's memory is freed on the next line.
  const auto scheme = Com<ICoreWebView2CustomSchemeRegistration>::adopt(list[0]);
  CoTaskMemFree(static_cast<void*>(list));
  LPWSTR name = nullptr;
  ASSERT_EQ(scheme->get_SchemeName(&name), S_OK);
  EXPECT_EQ(platform::windows_backend::take_text(name), "dusklight");
  // Both flags start as FALSE, so a getter that wrote nothing would fail the checks below.
  BOOL secure = FALSE;
  BOOL authority = FALSE;
  scheme->get_TreatAsSecure(&secure);
  // Without an authority part, `localhost` in the page's address would not count as a host, and
  // the origin used above depends on it.
  scheme->get_HasAuthorityComponent(&authority);
  EXPECT_TRUE(secure);
  EXPECT_TRUE(authority);
  // Starts at 1 so that the 0 expected below must have been written by the call.
  UINT32 origins = 1;
  LPWSTR* allowed = nullptr;
  ASSERT_EQ(scheme->GetAllowedOrigins(&origins, &allowed), S_OK);
  EXPECT_EQ(origins, 0U);

  LPWSTR version = nullptr;
  ASSERT_EQ(options->get_TargetCompatibleBrowserVersion(&version), S_OK);
  // Only that a version is given is checked, not which one, so moving to a newer SDK does not
  // break the test.
  EXPECT_FALSE(platform::windows_backend::take_text(version).empty());
  // Both interfaces are one object.
  auto back = fourth.query<ICoreWebView2EnvironmentOptions>(IID_ICoreWebView2EnvironmentOptions);
  // Going to the fourth interface and back must end at the same pointer.
  EXPECT_EQ(back.get(), options.get());
}

}  // namespace
}  // namespace dusklight::windows_tests
