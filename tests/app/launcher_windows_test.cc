// The Windows window launcher: the embedded window when it can be created,
// else the message box and the browser commands, recorded instead of run.
#include "app/launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/webview_window.h"
#include "support/temp_dir.h"

namespace orv::app {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using Steady = std::chrono::steady_clock;

constexpr char kURL[] = "http://127.0.0.1:4711/?t=0123456789abcdef0123456789abcdef";
constexpr char kRuntimeMissing[] =
    "Die Microsoft-WebView2-Laufzeit fehlt. Orvandelle öffnet sich deshalb im Browser.\n\n"
    "Für das eigene Fenster: „WebView2 Runtime“ bei Microsoft herunterladen und installieren.";

class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest() {
    options_.web_view = [this](const std::string& url, const std::string& folder,
                               std::stop_token) {
      Note("web view " + url + " " + folder);
      return web_view_works_;
    };
    options_.message_box = [this](const std::string& text, unsigned style) {
      Note("message " + std::to_string(style) + " " + text);
    };
    options_.run = [this](const std::vector<std::string>& argv) -> Result<int> {
      std::string line = "run";
      for (const std::string& arg : argv) line += " [" + arg + "]";
      Note(line);
      auto it = status_.find(argv.at(0));
      if (it == status_.end()) return Error("„" + argv[0] + "“ kann nicht gestartet werden");
      return it->second;
    };
  }

  void Note(const std::string& call) {
    std::lock_guard lock(mu_);
    calls_.push_back(call);
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // Opens the window; a stop is requested once `calls` calls were made.
  void LaunchUntil(size_t calls) {
    std::stop_source stop;
    std::jthread stopper([&](std::stop_token own) {
      while (!own.stop_requested() && Calls().size() < calls) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(100ms);  // a further call would come now
      stop.request_stop();
    });
    auto start = Steady::now();
    OpenWindow(kURL, data_dir_, nullptr, options_, stop.get_token());
    EXPECT_LT(Steady::now() - start, 10s);
  }

  std::string WebView() { return std::string("web view ") + kURL + " " + data_dir_ + "/webview"; }

  const std::string data_dir_ = "C:/daten";
  LaunchOptions options_;
  bool web_view_works_ = false;
  std::map<std::string, int> status_;  // exit status by program; missing: cannot start
  std::mutex mu_;
  std::vector<std::string> calls_;
};

TEST_F(LauncherTest, WebViewWindowEndsTheWindowPhaseWhenClosed) {
  web_view_works_ = true;
  OpenWindow(kURL, data_dir_, nullptr, options_, {});
  EXPECT_EQ(Calls(), std::vector<std::string>{WebView()});
}

TEST_F(LauncherTest, WithoutTheRuntimeEdgeOpensInApplicationMode) {
  status_ = {{"cmd", 0}, {"rundll32", 0}};
  LaunchUntil(3);
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         WebView(), "message 64 " + std::string(kRuntimeMissing),
                         std::string("run [cmd] [/c] [start] [msedge] [--app=") + kURL + "]"}));
}

TEST_F(LauncherTest, WithoutEdgeTheDefaultBrowserOpens) {
  for (bool cmd_starts : {true, false}) {
    calls_.clear();
    status_ = {{"rundll32", 0}};
    if (cmd_starts) status_["cmd"] = 1;  // start finds no msedge
    LaunchUntil(4);
    std::vector<std::string> calls = Calls();
    ASSERT_EQ(calls.size(), 4u) << cmd_starts;
    EXPECT_EQ(calls[3], std::string("run [rundll32] [url.dll,FileProtocolHandler] [") + kURL + "]")
        << cmd_starts;
  }
}

TEST_F(LauncherTest, StopBeforeTheStartOpensNothing) {
  std::stop_source stop;
  stop.request_stop();
  OpenWindow(kURL, data_dir_, nullptr, options_, stop.get_token());
  EXPECT_TRUE(Calls().empty());
}

TEST(WebViewWindowTest, CannotBeCreatedWithoutTheLoader) {
  TempDir empty;
  auto start = Steady::now();
  EXPECT_FALSE(ShowWebViewWindow(kURL, empty.Sub("webview"), empty.path(), {}));
  EXPECT_LT(Steady::now() - start, 5s);
}

}  // namespace
}  // namespace orv::app
