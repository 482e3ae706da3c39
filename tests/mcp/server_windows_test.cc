// The Windows branches of starting a server: batch files run through
// cmd.exe, arguments reach the server exactly as configured (or are
// refused when cmd.exe would change them), bare names are found on PATH
// with PATHEXT, and environment keys count without regard to letter case.
#include <gtest/gtest.h>

#include "mcp_fixture.h"
#include "support/env.h"

namespace orv::mcp {
namespace {

using orv::testing::TempDir;
using orv::testing::WriteText;
using testing::Fake;
using testing::FirstText;
using testing::McpTest;
using testing::NativePath;

// A batch file that runs the test server with its own arguments.
std::string BatchFile(const TempDir& dir, const std::string& name) {
  std::string path = dir.Sub(name);
  WriteText(path, "@\"" + NativePath(ORV_FAKE_MCP_SERVER) + "\" %*\r\n");
  return path;
}

// The arguments the running server `name` received.
Json ArgumentsOf(McpTest& env, const std::string& name) {
  Result<engine::ToolOutput> out = env.CallTool(name, "args", Json::object());
  if (!out.ok()) return out.error().message();
  return Json::parse(FirstText(*out), nullptr, false);
}

TEST(WindowsServerTest, ArgumentsReachTheServerUnchanged) {
  const std::vector<std::string> args = {
      "mit Leerzeichen", "", "a\"b", "\"", "\"\"", "ende\\", "c:\\pfad mit\\", "x\\\"y", "\\\\server\\share",
      "tab\there", "a&b", "a|b", "a^b", "a<b>c", "(klammer)", "a,b;c=d", "!PATH!",
      "&& echo gehackt", "\" & echo gehackt & \"", "^\"&",
  };
  TempDir tmp;
  McpTest env(Servers{{"exe", Fake(args)}, {"cmd", {BatchFile(tmp, "server.cmd"), args, {}, false}}});
  env.manager().StartAll();
  for (const char* name : {"exe", "cmd"}) {
    ServerStatus status = env.WaitSettled(name);
    ASSERT_EQ(status.state, kRunning) << name << ": " << status.error;
    EXPECT_EQ(ArgumentsOf(env, name), Json(args)) << name;
  }
}

TEST(WindowsServerTest, ArgumentsThatCmdWouldChangeAreRefused) {
  TempDir tmp;
  std::string script = BatchFile(tmp, "server.bat");
  const std::string line_break = "ein Argument mit Zeilenumbruch kann nicht an eine Stapeldatei übergeben werden";
  const std::string percent = "ein Argument mit „%“ kann nicht an eine Stapeldatei übergeben werden";
  const std::pair<std::string, std::string> cases[] = {
      {"zeile\nzwei", line_break}, {"wagen\rruecklauf", line_break}, {"%PATH%", percent}, {"50%", percent}};
  std::vector<std::string> args;
  Servers servers;
  for (size_t i = 0; i < std::size(cases); ++i) {
    servers["bat" + std::to_string(i)] = ServerConfig{script, {"gut", cases[i].first}, {}, false};
    args.push_back(cases[i].first);
  }
  servers["exe"] = Fake(args);
  McpTest env(servers);
  env.manager().StartAll();
  for (size_t i = 0; i < std::size(cases); ++i) {
    ServerStatus status = env.WaitSettled("bat" + std::to_string(i));
    EXPECT_EQ(status.state, kFailed);
    EXPECT_EQ(status.error, "Start fehlgeschlagen: " + cases[i].second + " (ist „" + script + "“ installiert?)");
  }
  // A program started directly takes them.
  ASSERT_EQ(env.WaitSettled("exe").state, kRunning);
  EXPECT_EQ(ArgumentsOf(env, "exe"), Json(args));
}

TEST(WindowsServerTest, BareNamesAreFoundOnPathWithPathext) {
  TempDir tmp;
  BatchFile(tmp, "orv-skript.cmd");
  // Any letter case of a batch file's extension runs through cmd.exe: the
  // & would otherwise end the command.
  BatchFile(tmp, "orv-gemischt.Cmd");
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string old_pathext = std::getenv("PATHEXT") ? std::getenv("PATHEXT") : "";
  orv::testing::SetEnv("PATH", (NativePath(tmp.path()) + ";" + old_path).c_str());
  orv::testing::SetEnv("PATHEXT", ".COM;.EXE;.BAT;.CMD");
  {
    McpTest env(Servers{{"skript", {"orv-skript", {"a&b"}, {}, false}},
                        {"gemischt", {"orv-gemischt.Cmd", {"a&b"}, {}, false}},
                        {"fehlt", {"orv-fehlt", {}, {}, false}}});
    env.manager().StartAll();
    for (const char* name : {"skript", "gemischt"}) {
      ServerStatus status = env.WaitSettled(name);
      ASSERT_EQ(status.state, kRunning) << name << ": " << status.error;
      EXPECT_EQ(ArgumentsOf(env, name), Json::array({"a&b"})) << name;
    }
    EXPECT_EQ(env.WaitSettled("fehlt").error,
              "Start fehlgeschlagen: Programm nicht gefunden (ist „orv-fehlt“ installiert?)");
  }
  orv::testing::SetEnv("PATH", old_path.c_str());
  orv::testing::SetEnv("PATHEXT", old_pathext.c_str());
}

TEST(WindowsServerTest, EnvironmentKeysIgnoreLetterCase) {
  orv::testing::SetEnv("ORV_MCP_FALL", "alt");
  ServerConfig fake = Fake();
  fake.env = {{"Orv_Mcp_Fall", "neu"}};
  {
    McpTest env(Servers{{"e", fake}});
    env.manager().StartAll();
    ASSERT_EQ(env.WaitSettled("e").state, kRunning);
    Result<engine::ToolOutput> value = env.CallTool("e", "getenv", Json{{"name", "ORV_MCP_FALL"}});
    ASSERT_TRUE(value.ok()) << value.error().message();
    EXPECT_EQ(FirstText(*value), "neu");
    // One entry, under the configured spelling.
    Result<engine::ToolOutput> entries = env.CallTool("e", "env_entries", Json{{"name", "orv_mcp_fall"}});
    ASSERT_TRUE(entries.ok()) << entries.error().message();
    EXPECT_EQ(FirstText(*entries), "Orv_Mcp_Fall=neu\n");
  }
  orv::testing::UnsetEnv("ORV_MCP_FALL");
}

}  // namespace
}  // namespace orv::mcp
