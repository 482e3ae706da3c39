// Which addresses the window follows, ignores or hands to the desktop.
#include "window/policy.h"

#include <gtest/gtest.h>

namespace orv::window {
namespace {

TEST(PolicyTest, StartPrefixEndsAfterTheSlashBehindTheHost) {
  struct Case {
    const char* url;
    const char* prefix;
  } cases[] = {
      {"http://127.0.0.1:4711/?t=abc", "http://127.0.0.1:4711/"},
      {"http://127.0.0.1:4711/a/b", "http://127.0.0.1:4711/"},
      {"http://127.0.0.1:4711", "http://127.0.0.1:4711"},  // no slash: the whole URL
      {"a/b", "a/b"},                                      // shorter than eight characters
  };
  for (const Case& c : cases) EXPECT_EQ(StartPrefix(c.url), c.prefix) << c.url;
}

TEST(PolicyTest, Decisions) {
  const std::string own = "http://127.0.0.1:4711/";
  struct Case {
    Request request;
    const char* uri;
    bool gesture;
    Verdict want;
  } cases[] = {
      // The program's own pages and local content are followed.
      {Request::kNavigation, "http://127.0.0.1:4711/?t=x", true, Verdict::kAllow},
      {Request::kNavigation, "http://127.0.0.1:4711/#/chat/1", true, Verdict::kAllow},
      {Request::kNavigation, "about:blank", true, Verdict::kAllow},
      {Request::kNavigation, "blob:http://127.0.0.1:4711/1-2", true, Verdict::kAllow},
      {Request::kNavigation, "data:text/html,x", true, Verdict::kAllow},
      // Another port on the same host is another program.
      {Request::kNavigation, "http://127.0.0.1:4712/", true, Verdict::kOpenOutside},
      // Clicks to outside addresses go to the desktop.
      {Request::kNavigation, "https://example.org/", true, Verdict::kOpenOutside},
      {Request::kNavigation, "http://example.org/", true, Verdict::kOpenOutside},
      {Request::kNavigation, "mailto:hilfe@example.org", true, Verdict::kOpenOutside},
      // Other schemes are neither opened nor followed.
      {Request::kNavigation, "file:///etc/passwd", true, Verdict::kIgnore},
      {Request::kNavigation, "javascript:alert(1)", true, Verdict::kIgnore},
      {Request::kNavigation, "https:/", true, Verdict::kIgnore},
      // Without a user gesture (redirects, scripts, the first load): followed.
      {Request::kNavigation, "https://example.org/", false, Verdict::kAllow},
      {Request::kNavigation, "file:///etc/passwd", false, Verdict::kAllow},
      // A request without an address.
      {Request::kNavigation, "", false, Verdict::kAllow},
      {Request::kNavigation, "", true, Verdict::kIgnore},
      // New windows never open here, not even for the program's own pages.
      {Request::kNewWindow, "https://example.org/", true, Verdict::kOpenOutside},
      {Request::kNewWindow, "https://example.org/", false, Verdict::kOpenOutside},
      {Request::kNewWindow, "http://127.0.0.1:4711/?t=x", true, Verdict::kOpenOutside},
      {Request::kNewWindow, "mailto:a@b.example", true, Verdict::kOpenOutside},
      {Request::kNewWindow, "about:blank", true, Verdict::kIgnore},
      {Request::kNewWindow, "file:///tmp/x", false, Verdict::kIgnore},
      {Request::kNewWindow, "", true, Verdict::kIgnore},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decide(c.request, c.uri, c.gesture, own), c.want)
        << c.uri << (c.request == Request::kNewWindow ? " (new window)" : "")
        << (c.gesture ? " (clicked)" : "");
  }
}

}  // namespace
}  // namespace orv::window
