#include "shell/init_script.hpp"

#include <nlohmann/json.hpp>

namespace dusklight::shell {

namespace {

// Kept small and dependency-free: it runs before anything else in every page load.
constexpr const char* bridge_script = R"js(
(function () {
  if (window.__DUSKLIGHT__) return;
  var callbacks = new Map();
  var nextCallback = 1;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.dusklight;
  if (channel) {
    // WebKit drops a message it cannot copy (a function, a symbol) without a word, and its promise
    // never settles: anything that is not text is refused here, at once, as the host refuses it.
    var post = Object.getPrototypeOf(channel).postMessage;
    Object.defineProperty(Object.getPrototypeOf(channel), "postMessage", {
      enumerable: true,
      value: function (message) {
        if (typeof message !== "string") {
          return Promise.reject(new Error("malformed call: the message must be JSON text"));
        }
        return post.call(this, message);
      },
    });
  }
  // WebView2 (Windows) has a one-way channel: each call goes out as "<id>\n<call>", and its answer
  // comes back as a message {id, result} or {id, error}.
  var webview = !channel && window.chrome && window.chrome.webview;
  var pending = new Map();
  var nextCall = 1;
  if (webview) {
    webview.addEventListener("message", function (event) {
      var answer = event.data;
      var settle = answer && pending.get(answer.id);
      if (!settle) return;
      pending.delete(answer.id);
      settle(answer);
    });
  }
  function send(message) {
    if (channel) return channel.postMessage(message);
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      pending.set(id, function (answer) {
        if ("error" in answer) reject(answer.error);
        else resolve(answer.result);
      });
      webview.postMessage(id + "\n" + message);
    });
  }
  function invoke(cmd, args) {
    var message;
    try {
      // No arguments, whether left out or null, travel as {}: the host takes an object or nothing.
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject("malformed call: " + e);
    }
    if (!channel && !webview) return Promise.reject("host bridge unavailable");
    return send(message).then(
      function (result) { return result === undefined || result === null ? null : JSON.parse(result); },
      function (error) { return Promise.reject(error instanceof Error ? error.message : String(error)); });
  }
  Object.defineProperty(window, "__DUSKLIGHT__", {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: function (handler) {
        var id = nextCallback++;
        callbacks.set(id, handler);
        return id;
      },
      unregisterCallback: function (id) { callbacks.delete(id); },
      os: Object.freeze(__OS__),
    }),
  });
  Object.defineProperty(window, "__DUSKLIGHT_DELIVER__", {
    value: function (id, message) {
      var handler = callbacks.get(id);
      if (handler) handler(message);
    },
  });
})();
)js";

}  // namespace

std::string init_script(const platform::OsInfo& os) {
  std::string script = bridge_script;
  const nlohmann::json facts = {{"platform", os.platform}, {"version", os.version}};
  script.replace(script.find("__OS__"), 6, facts.dump());
  return script;
}

}  // namespace dusklight::shell
