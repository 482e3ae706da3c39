// Which addresses the window shows itself and which it hands to the desktop.
//
// The window is locked to the program's own pages: a link the user clicks to
// any other address opens in the desktop's default browser or mail program,
// and no second window is ever created. Navigations the user did not start
// (redirects, scripts, the first load) are followed.
#pragma once

#include <string>
#include <string_view>

namespace orv::window {

// The start URL up to and including the first "/" at or after its eighth
// character ("http://127.0.0.1:4711/?t=..." gives "http://127.0.0.1:4711/");
// the whole URL when there is no such slash. Addresses beginning with it are
// the program's own.
std::string StartPrefix(std::string_view start_url);

enum class Request {
  kNavigation,  // the window itself would go to the address
  kNewWindow,   // a link or script asks for a new window
};

enum class Verdict {
  kAllow,        // let the web view follow it
  kIgnore,       // stay on the current page, do nothing else
  kOpenOutside,  // stay on the current page, hand the address to the desktop
};

// The verdict for a request to `uri` (empty when the request has none).
Verdict Decide(Request request, std::string_view uri, bool user_gesture,
               std::string_view start_prefix);

}  // namespace orv::window
