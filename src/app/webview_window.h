// Windows only: the program's own window, an embedded Microsoft Edge
// WebView2 view on the WebView2 Runtime, reached through the runtime's
// loader WebView2Loader.dll beside the program.
#pragma once

#include <stop_token>
#include <string>

namespace orv::app {

// Shows `url` in a window titled "Orvandelle" of 1320 × 880 pixels, centred,
// with the program's icons, the keyboard focus kept in the view while the
// window is active and the developer tools off; the view keeps its data in
// `data_folder`. Returns when the user has closed the window or a stop was
// requested on `stop`, which closes it: true. False at once, with no window
// left, when the view cannot be created (no loader in `loader_dir`, no
// runtime). Runs on the calling thread's message loop.
bool ShowWebViewWindow(const std::string& url, const std::string& data_folder,
                       const std::string& loader_dir, std::stop_token stop);

}  // namespace orv::app
