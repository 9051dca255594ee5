// The host's small helper inside WebKit's web process, loaded by the engine from the folder the
// host names (see web_extension_dir.hpp). It does one thing: when the host says the window has
// been hidden, it collects the page's garbage and hands the heap freed by that back to the
// system. The engine does neither by itself while a page sits hidden, and a page that was shown
// once keeps the memory its drawing took.
//
// A plain C-callable module: no exception crosses into WebKit, and nothing here outlives the page.

#include <dlfcn.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "platform/linux/web_extension/messages.hpp"

namespace {

using Collect = void (*)(JSContextRef);

// JavaScriptCore's public call only hints that a collection would be welcome; the synchronous one
// it exports beside it collects at once. Looked up rather than linked, so that an engine without it
// still loads this module and falls back to the hint.
Collect full_collection() {
  static const Collect found = [] {
    void* symbol = dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
    return symbol != nullptr ? reinterpret_cast<Collect>(symbol) : &JSGarbageCollect;
  }();
  return found;
}

void give_memory_back(WebKitWebPage* page) {
  // The global context of the page's own world is the handle the collection call takes; the
  // engine offers it only through calls it marks as old, with nothing newer in their place.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef context = frame != nullptr ? webkit_frame_get_javascript_global_context(frame) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (context != nullptr) full_collection()(context);
  malloc_trim(0);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (name == nullptr || std::strcmp(name, dusklight::web_extension::hidden_message) != 0) return FALSE;
  give_memory_back(page);
  // An answer tells the host the work is done (tests wait for it); an empty one carries no data.
  webkit_user_message_send_reply(message, webkit_user_message_new(dusklight::web_extension::hidden_message, nullptr));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
