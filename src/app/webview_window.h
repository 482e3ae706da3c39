// Windows only: the program's own window, an embedded Microsoft Edge
// WebView2 view on the WebView2 Runtime. The runtime is reached through its
// loader WebView2Loader.dll when that lies in the loader folder (the
// documented way), else through the installed Evergreen runtime's own client
// library, found as the loader finds it (webview2_runtime.h).
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "app/webview2_runtime.h"

namespace orv::app {

// Where the view's runtime is looked for: WebView2Loader.dll in
// `loader_dir` first, then the newest runtime install recorded in
// `registries`.
struct WebViewRuntime {
  std::string loader_dir;
  std::vector<RuntimeRegistry> registries;
};

// Shows `url` in a window titled "Orvandelle" of 1320 × 880 pixels, centred,
// with the program's icons, the keyboard focus kept in the view while the
// window is active and the developer tools off; the view keeps its data in
// `data_folder`. Returns when the user has closed the window or a stop was
// requested on `stop`, which closes it: true. False at once, with no window
// left, when the view cannot be created: neither the loader nor an installed
// runtime found, or the runtime failing to create the environment or the
// view. Runs on the calling thread's message loop.
bool ShowWebViewWindow(const std::string& url, const std::string& data_folder,
                       const WebViewRuntime& runtime, std::stop_token stop);

}  // namespace orv::app
