// Windows: a running program cannot be overwritten, so an installation moves
// it aside to "<program>.old-<seconds>" and puts it back when the new one
// cannot take its place.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "brand/program_files.h"
#include "brand/update.h"
#include "core/wide.h"
#include "support/temp_dir.h"

namespace orv::brand {
namespace {

using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Holds `path` open without delete sharing: the file can be neither deleted
// nor moved while this lives.
class Held {
 public:
  explicit Held(const std::string& path)
      : handle_(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << path;
  }
  ~Held() { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

class ReplaceTest : public ::testing::Test {
 protected:
  ReplaceTest() { WriteText(exe_, "altes Programm"); }

  TempFile NewProgram() {
    Result<TempFile> file = TempFile::Create(prog_.path(), ".orvandelle-new-");
    EXPECT_TRUE(file.ok()) << file.error().message();
    EXPECT_TRUE(file->Write("neues Programm").ok());
    return std::move(*file);
  }

  std::vector<std::string> OldCopies() {
    std::vector<std::string> old;
    for (const std::string& name : testing::ListNames(prog_.path())) {
      if (name.starts_with("Orvandelle.exe.old-")) old.push_back(name);
    }
    return old;
  }

  TempDir prog_;
  std::string exe_ = prog_.Sub("Orvandelle.exe");
};

TEST_F(ReplaceTest, MovesTheProgramAsideUntilTheNextStart) {
  int64_t before = Now();
  {
    TempFile program = NewProgram();
    Status replaced = program.Replace(exe_);
    ASSERT_TRUE(replaced.ok()) << replaced.message();
  }
  int64_t after = Now();
  EXPECT_EQ(ReadText(exe_), "neues Programm");
  std::vector<std::string> old = OldCopies();
  ASSERT_EQ(old.size(), 1u);
  int64_t seconds = std::stoll(old[0].substr(std::string("Orvandelle.exe.old-").size()));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  EXPECT_EQ(ReadText(prog_.Sub(old[0])), "altes Programm");

  CleanupOldAt(exe_);
  EXPECT_TRUE(OldCopies().empty());
  EXPECT_EQ(ReadText(exe_), "neues Programm");
}

TEST_F(ReplaceTest, PutsTheOldProgramBackWhenTheNewOneCannotMoveIn) {
  std::string new_path;
  {
    TempFile program = NewProgram();
    new_path = program.path();
    Held held(new_path);
    Status replaced = program.Replace(exe_);
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.message().rfind("Programm kann nicht ersetzt werden: ", 0), 0u)
        << replaced.message();
  }
  EXPECT_EQ(ReadText(exe_), "altes Programm");
  EXPECT_TRUE(OldCopies().empty());
  EXPECT_FALSE(testing::Exists(new_path));
}

TEST_F(ReplaceTest, ChangesNothingWhenTheProgramCannotBeMoved) {
  std::string new_path;
  {
    Held held(exe_);
    TempFile program = NewProgram();
    new_path = program.path();
    Status replaced = program.Replace(exe_);
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.message().rfind("Programm kann nicht ersetzt werden: ", 0), 0u)
        << replaced.message();
  }
  EXPECT_EQ(ReadText(exe_), "altes Programm");
  EXPECT_TRUE(OldCopies().empty());
  EXPECT_FALSE(testing::Exists(new_path));
}

TEST(CleanupWindowsTest, LeavesACopyThatIsStillInUse) {
  TempDir prog;
  std::string exe = prog.Sub("Orvandelle.exe");
  WriteText(exe, "x");
  WriteText(exe + ".old-1700000000", "läuft noch");
  {
    Held running(exe + ".old-1700000000");
    CleanupOldAt(exe);
    EXPECT_TRUE(testing::Exists(exe + ".old-1700000000"));
  }
  CleanupOldAt(exe);
  EXPECT_FALSE(testing::Exists(exe + ".old-1700000000"));
}

// A started program (this test's own, held suspended) can be moved aside and
// replaced, but its old copy stays until the program has ended.
TEST(RunningProgramTest, IsMovedAsideAndItsCopyRemovedOnceItEnded) {
  TempDir prog;
  std::string exe = prog.Sub("Orvandelle.exe");
  ASSERT_TRUE(CopyFileW(Wide(ExecutablePath(false)).c_str(), Wide(exe).c_str(), TRUE));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + Wide(exe) + L"\"";
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                             nullptr, nullptr, &startup, &process));
  {
    Result<TempFile> program = TempFile::Create(prog.path(), ".orvandelle-new-");
    ASSERT_TRUE(program.ok()) << program.error().message();
    ASSERT_TRUE(program->Write("neues Programm").ok());
    Status replaced = program->Replace(exe);
    EXPECT_TRUE(replaced.ok()) << replaced.message();
  }
  EXPECT_EQ(ReadText(exe), "neues Programm");
  CleanupOldAt(exe);
  EXPECT_EQ(testing::ListNames(prog.path()).size(), 2u) << "the running program's copy stays";

  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CleanupOldAt(exe);
  EXPECT_EQ(testing::ListNames(prog.path()), std::vector<std::string>{"Orvandelle.exe"});
}

TEST(ExecutablePathTest, NamesThisProgram) {
  std::string reported = ExecutablePath(false);
  EXPECT_TRUE(reported.ends_with("brand_test.exe")) << reported;
  std::string resolved = ExecutablePath(true);
  EXPECT_TRUE(resolved.ends_with("brand_test.exe")) << resolved;
  EXPECT_FALSE(resolved.starts_with("\\\\?\\")) << resolved;
}

}  // namespace
}  // namespace orv::brand
