#include "window/policy.h"

namespace orv::window {

namespace {

// Web and mail addresses go to the desktop; anything else (a file address,
// say) is neither opened nor followed.
bool OpensOutside(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") ||
         uri.starts_with("mailto:");
}

bool IsOwnOrLocal(std::string_view uri, std::string_view start_prefix) {
  return uri.starts_with(start_prefix) || uri.starts_with("about:") ||
         uri.starts_with("blob:") || uri.starts_with("data:");
}

}  // namespace

std::string StartPrefix(std::string_view start_url) {
  size_t slash = start_url.find('/', 7);
  if (slash == std::string_view::npos) return std::string(start_url);
  return std::string(start_url.substr(0, slash + 1));
}

Verdict Decide(Request request, std::string_view uri, bool user_gesture,
               std::string_view start_prefix) {
  if (request == Request::kNewWindow) {
    // Even the program's own pages: a new window is the default browser's.
    return OpensOutside(uri) ? Verdict::kOpenOutside : Verdict::kIgnore;
  }
  if (uri.empty()) return user_gesture ? Verdict::kIgnore : Verdict::kAllow;
  if (IsOwnOrLocal(uri, start_prefix) || !user_gesture) return Verdict::kAllow;
  return OpensOutside(uri) ? Verdict::kOpenOutside : Verdict::kIgnore;
}

}  // namespace orv::window
