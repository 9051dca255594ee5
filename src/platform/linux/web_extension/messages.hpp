// What the host and its web-process extension say to each other.

#pragma once

namespace dusklight::web_extension {

// Host → page: the window has been hidden; collect the page's garbage and give freed heap back.
// The extension answers with a message of the same name once it has.
inline constexpr const char* hidden_message = "dusklight.window-hidden";

// The extension's file name, in the folder the host hands WebKit.
inline constexpr const char* module_name = "libdusklight-web-extension.so";

}  // namespace dusklight::web_extension
