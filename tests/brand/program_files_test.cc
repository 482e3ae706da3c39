// The files an installation handles beside the executable: temporary files,
// replacing the program, and clearing leftovers at start.
#include "brand/program_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "brand/update.h"
#include "support/platform.h"
#include "support/temp_dir.h"

namespace orv::brand {
namespace {

using testing::Exists;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

TEST(TempFileTest, GoesAwayUnlessItReplacedTheProgram) {
  TempDir prog;
  std::string path;
  {
    Result<TempFile> file = TempFile::Create(prog.path(), ".orvandelle-update-");
    ASSERT_TRUE(file.ok()) << file.error().message();
    path = file->path();
    EXPECT_EQ(path.rfind(prog.Sub(".orvandelle-update-"), 0), 0u) << path;
    EXPECT_GT(path.size(), prog.Sub(".orvandelle-update-").size()) << "a random part follows";
    ASSERT_TRUE(file->Write("halb geladen").ok());
    EXPECT_TRUE(file->Sync().ok());
    EXPECT_EQ(ReadText(path), "halb geladen");
  }
  EXPECT_FALSE(Exists(path));

  Result<TempFile> missing = TempFile::Create(prog.Sub("fehlt"), ".orvandelle-update-");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("Datei kann nicht angelegt werden", 0), 0u)
      << missing.error().message();
}

TEST(TempFileTest, ReplacesTheProgram) {
  TempDir prog;
  std::string exe = prog.Sub(std::string("Orvandelle") + testing::kExeSuffix);
  WriteText(exe, "altes Programm");
  {
    Result<TempFile> file = TempFile::Create(prog.path(), ".orvandelle-new-");
    ASSERT_TRUE(file.ok()) << file.error().message();
    ASSERT_TRUE(file->Write("neues Programm").ok());
    ASSERT_TRUE(file->MakeExecutable().ok());
    Status replaced = file->Replace(exe);
    ASSERT_TRUE(replaced.ok()) << replaced.message();
  }
  EXPECT_EQ(ReadText(exe), "neues Programm");
  for (const std::string& name : testing::ListNames(prog.path())) {
    EXPECT_FALSE(name.starts_with(".orvandelle-")) << name;
  }
}

TEST(CleanupTest, RemovesOldCopiesButNotATempFileInUse) {
  TempDir prog;
  const std::string exe_name = std::string("Orvandelle") + testing::kExeSuffix;
  std::string exe = prog.Sub(exe_name);
  for (std::string name : {exe_name, exe_name + ".old-1700000000", exe_name + ".old-1700000001",
                           std::string(".orvandelle-update-a1"), std::string(".orvandelle-new-b2"),
                           exe_name + ".old", std::string("Orvandelle-Fenster"),
                           std::string("notizen.txt")}) {
    WriteText(prog.Sub(name), "x");
  }
  Result<TempFile> in_progress = TempFile::Create(prog.path(), ".orvandelle-new-");
  ASSERT_TRUE(in_progress.ok()) << in_progress.error().message();
  std::string in_progress_name = in_progress->path().substr(prog.path().size() + 1);

  CleanupOldAt(exe);
  std::vector<std::string> want = {in_progress_name, "Orvandelle-Fenster", exe_name,
                                   exe_name + ".old", "notizen.txt"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(testing::ListNames(prog.path()), want);
}

}  // namespace
}  // namespace orv::brand
