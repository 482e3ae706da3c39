// The Windows program as a whole, started as its user would: a fatal error
// ends it with status 2, and headless it serves the interface.
#include <fcntl.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "app/instance.h"
#include "core/native_fs.h"
#include "core/wide.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "sys/process.h"

namespace orv::app {
namespace {

using namespace std::chrono_literals;
using testing::ReadText;
using testing::TempDir;

// Orvandelle.exe, built beside this test program.
std::string Program() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return Narrow(path.substr(0, path.find_last_of(L"\\/") + 1)) + "Orvandelle.exe";
}

class StartupTest : public ::testing::Test {
 protected:
  ~StartupTest() override {
    testing::UnsetEnv("ORVANDELLE_DATA");
    testing::UnsetEnv("ORVANDELLE_HEADLESS");
  }
  TempDir tmp_;
};

TEST_F(StartupTest, DataFolderThatCannotBeMadeEndsWithStatusTwo) {
  // Below a file, no folder can be made.
  testing::WriteText(tmp_.Sub("datei"), "");
  testing::SetEnv("ORVANDELLE_DATA", (tmp_.Sub("datei") + "\\daten").c_str());
  Result<pid_t> pid = sys::Spawn({Program()});
  ASSERT_TRUE(pid.ok()) << pid.error().message();
  // Where windows can be shown, the message box waits for its OK.
  std::jthread user([](std::stop_token done) {
    while (!done.stop_requested()) {
      if (HWND box = FindWindowW(L"#32770", L"Orvandelle")) PostMessageW(box, WM_CLOSE, 0, 0);
      std::this_thread::sleep_for(50ms);
    }
  });
  EXPECT_EQ(sys::Wait(*pid), 2);
}

TEST_F(StartupTest, HeadlessPrintsTheAddressAndServes) {
  std::string data = tmp_.Sub("daten");
  testing::SetEnv("ORVANDELLE_DATA", data.c_str());
  testing::SetEnv("ORVANDELLE_HEADLESS", "1");
  int out = native::Open(tmp_.Sub("ausgabe"), O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_GE(out, 0);
  Result<pid_t> pid = sys::Spawn({Program()}, out);
  native::Close(out);
  ASSERT_TRUE(pid.ok()) << pid.error().message();
  std::string line;
  for (int i = 0; i < 1000 && line.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    line = ReadText(tmp_.Sub("ausgabe"));
  }
  std::optional<Instance> running = Running(data);
  ASSERT_TRUE(running.has_value()) << line;
  EXPECT_EQ(line, running->URL() + "\r\n");  // a line of a Windows console program

  httplib::Client client("127.0.0.1", std::stoi(running->addr.substr(running->addr.find(':') + 1)));
  auto page = client.Get("/?t=" + running->token);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto state = client.Get("/api/state", {{"X-Token", running->token}});
  ASSERT_TRUE(state);
  EXPECT_NE(state->body.find("\"platform\":\"windows\""), std::string::npos) << state->body;

  std::stop_source stop;
  stop.request_stop();
  sys::Wait(*pid, stop.get_token());
}

}  // namespace
}  // namespace orv::app
