// No tool server outlives the program on Windows, not even when the program
// is killed: the job of the servers ends them, and what they started.
#include <windows.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/wide.h"
#include "mcp_fixture.h"

namespace orv::mcp {
namespace {

using orv::testing::ReadText;
using orv::testing::TempDir;
using orv::testing::WriteText;
using testing::Fake;
using testing::NativePath;

// Runs `command_line` with its standard output in a pipe.
class Program {
 public:
  explicit Program(std::wstring command_line) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_write = nullptr;
    if (!CreatePipe(&out_, &out_write, &inherit, 0)) return;
    SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW info{};
    info.cb = sizeof info;
    info.dwFlags = STARTF_USESTDHANDLES;
    info.hStdOutput = out_write;
    info.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    started_ = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                              nullptr, nullptr, &info, &process_);
    CloseHandle(out_write);
  }
  ~Program() {
    if (started_) {
      TerminateProcess(process_.hProcess, 1);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    if (out_ != nullptr) CloseHandle(out_);
  }

  bool started() const { return started_; }
  // The first line of its output; what came before the end when there is
  // no whole line.
  std::string FirstLine() {
    std::string line;
    char c;
    DWORD n;
    while (ReadFile(out_, &c, 1, &n, nullptr) && n == 1 && c != '\n') {
      if (c != '\r') line += c;
    }
    return line;
  }
  // Ends it at once, as the task manager does.
  bool Kill() {
    return TerminateProcess(process_.hProcess, 1) &&
           WaitForSingleObject(process_.hProcess, 10000) == WAIT_OBJECT_0;
  }

 private:
  HANDLE out_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

TEST(LifetimeTest, ServersAndWhatTheyStartedDieWhenTheProgramIsKilled) {
  TempDir data;
  std::string script = data.Sub("server.cmd");
  WriteText(script, "@\"" + NativePath(ORV_FAKE_MCP_SERVER) + "\" %*\r\n");
  auto pidfile = [&](const std::string& name) { return data.Sub(name + ".pid"); };
  Servers servers;
  servers["brav"] = Fake({"--pidfile=" + pidfile("brav")});
  // Would even outlive a closed input.
  servers["stur"] = Fake({"--ignore-eof", "--pidfile=" + pidfile("stur")});
  // A batch file's program is not the program's own child, but cmd.exe's.
  servers["skript"] = ServerConfig{script, {"--ignore-eof", "--pidfile=" + pidfile("skript")}, {}, false};
  WriteText(data.Sub("mcp.json"), EncodeConfig(Config{servers}));

  std::string command_line = fmt::format("\"{}\" \"{}\"", NativePath(ORV_HOLD_SERVERS), NativePath(data.path()));
  Program holder(Wide(command_line));
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.FirstLine(), "bereit");
  std::vector<int> children;
  for (const char* name : {"brav", "stur", "skript"}) {
    children.push_back(std::stoi(ReadText(pidfile(name))));
    EXPECT_FALSE(testing::ProcessEnded(children.back())) << name;
  }
  ASSERT_TRUE(holder.Kill());
  for (int child : children) {
    EXPECT_TRUE(testing::Eventually([&] { return testing::ProcessEnded(child); }))
        << "Kindprozess " << child << " lebt noch";
  }
}

}  // namespace
}  // namespace orv::mcp
