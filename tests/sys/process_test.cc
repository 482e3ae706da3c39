// Starting helper programs: arguments, output, exit status and what the
// child is given.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "sys/process.h"

namespace orv::sys {
namespace {

using testing::ReadText;
using testing::TempDir;

TEST(ProcessTest, OutputCollectsStandardOutputAndChecksTheStatus) {
  struct Case {
    const char* script;
    bool ok;
    std::string out;
  } cases[] = {
      {"printf 'a b\\n%s' \"$0\"", true, "a b\nx"},
      {"echo nein >&2", true, ""},  // standard error is not collected
      {"echo halb; exit 3", false, ""},
      {"kill -TERM $$", false, ""},
  };
  for (const Case& c : cases) {
    Result<std::string> out = Output({"/bin/sh", "-c", c.script, "x"});
    ASSERT_EQ(out.ok(), c.ok) << c.script;
    if (c.ok) {
      EXPECT_EQ(*out, c.out) << c.script;
    }
  }
}

TEST(ProcessTest, WaitReportsExitStatusOrSignal) {
  Result<pid_t> exits = Spawn({"/bin/sh", "-c", "exit 7"});
  Result<pid_t> killed = Spawn({"/bin/sh", "-c", "kill -KILL $$"});
  ASSERT_TRUE(exits.ok() && killed.ok());
  EXPECT_EQ(Wait(*exits), 7);
  EXPECT_EQ(Wait(*killed), 128 + 9);
}

TEST(ProcessTest, MissingProgramFailsToStart) {
  Result<pid_t> pid = Spawn({"orvandelle-gibt-es-nicht"});
  ASSERT_FALSE(pid.ok());
  EXPECT_TRUE(pid.error().Is(ErrorCode::kNotFound));
  EXPECT_NE(pid.error().message().find("orvandelle-gibt-es-nicht"), std::string::npos);
  EXPECT_FALSE(Output({"/nonexistent/program"}).ok());
}

TEST(ProcessTest, ChildGetsOnlyItsStandardStreams) {
  TempDir tmp;
  int err = ::open(tmp.Sub("err").c_str(), O_WRONLY | O_CREAT, 0600);
  int leaked = ::open(tmp.Sub("geheim").c_str(), O_WRONLY | O_CREAT, 0600);  // no O_CLOEXEC
  ASSERT_GE(err, 0);
  ASSERT_GE(leaked, 0);
  // Lists the descriptors the child holds and checks that input is empty.
  Result<pid_t> pid = Spawn({"/bin/sh", "-c",
                             "ls /proc/$$/fd >&2; read x && echo eingabe >&2; echo aus"},
                            -1, err);
  ASSERT_TRUE(pid.ok());
  EXPECT_EQ(Wait(*pid), 0);
  ::close(err);
  ::close(leaked);
  std::string fds = "\n" + ReadText(tmp.Sub("err"));
  EXPECT_EQ(fds.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("eingabe"), std::string::npos) << fds;
}

}  // namespace
}  // namespace orv::sys
