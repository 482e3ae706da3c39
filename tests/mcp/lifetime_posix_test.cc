// No child outlives the program, not even when the program is killed.
#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

#include "mcp_fixture.h"
#include "support/process.h"

namespace orv::mcp {
namespace {

using orv::testing::ReadText;
using orv::testing::TempDir;
using orv::testing::WriteText;
using testing::Fake;

TEST(LifetimeTest, ChildrenDieWhenTheProgramIsKilled) {
  TempDir data;
  Servers servers;
  for (const char* name : {"brav", "stur"}) {
    std::vector<std::string> flags = {"--pidfile=" + data.Sub(std::string(name) + ".pid")};
    // "stur" would even outlive a closed input.
    if (std::string(name) == "stur") flags.push_back("--ignore-eof");
    servers[name] = Fake(flags);
  }
  WriteText(data.Sub("mcp.json"), EncodeConfig(Config{servers}));

  orv::testing::Process holder({ORV_HOLD_SERVERS, data.path()}, {});
  ASSERT_EQ(holder.ReadLine(std::chrono::seconds(30)), "bereit");
  std::vector<pid_t> children;
  for (const char* name : {"brav", "stur"}) {
    children.push_back(std::stoi(ReadText(data.Sub(std::string(name) + ".pid"))));
    EXPECT_FALSE(testing::ProcessEnded(children.back())) << name;
  }
  ::kill(holder.pid(), SIGKILL);
  EXPECT_EQ(holder.Wait(std::chrono::seconds(10)), 128 + SIGKILL);
  for (pid_t child : children) {
    bool dead = false;
    for (int i = 0; i < 500 && !dead; ++i) {
      dead = testing::ProcessEnded(child);
      if (!dead) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(dead) << "Kindprozess " << child << " lebt noch";
    if (!dead) ::kill(child, SIGKILL);
  }
}

}  // namespace
}  // namespace orv::mcp
