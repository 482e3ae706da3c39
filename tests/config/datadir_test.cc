#include "config/datadir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/env.h"
#include "support/platform.h"
#include "support/temp_dir.h"

namespace orv::config {
namespace {

using testing::Exists;
using testing::TempDir;
using testing::WriteText;

TEST(DataDirTest, EnvironmentWinsUnchanged) {
  testing::SetEnv("ORVANDELLE_DATA", "relative/daten");
  EXPECT_EQ(DataDir(), "relative/daten");
  testing::UnsetEnv("ORVANDELLE_DATA");
}

TEST(DataDirTest, AdoptsLegacyFolderOnlyWhenNewIsMissing) {
  TempDir tmp;
  std::string old_dir = tmp.Sub("Silvarune-Daten"), new_dir = tmp.Sub("Orvandelle-Daten");
  WriteText(old_dir + "/settings.json", "{}");
  EXPECT_EQ(AdoptLegacy(old_dir, new_dir), new_dir);
  EXPECT_TRUE(Exists(new_dir + "/settings.json"));
  EXPECT_FALSE(Exists(old_dir));

  // Both exist: both stay.
  WriteText(old_dir + "/settings.json", "{}");
  EXPECT_EQ(AdoptLegacy(old_dir, new_dir), new_dir);
  EXPECT_TRUE(Exists(old_dir));

  // A legacy name that is a file, not a folder, is left alone.
  TempDir other;
  WriteText(other.Sub("Silvarune"), "x");
  EXPECT_EQ(AdoptLegacy(other.Sub("Silvarune"), other.Sub("Orvandelle")), other.Sub("Orvandelle"));
  EXPECT_FALSE(Exists(other.Sub("Orvandelle")));
}

TEST(DataDirTest, WritableProbeCreatesFolderAndLeavesNoProbeFile) {
  TempDir tmp;
  std::string dir = tmp.Sub("x/y");
  EXPECT_TRUE(Writable(dir));
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  WriteText(tmp.Sub("file"), "");
  EXPECT_FALSE(Writable(tmp.Sub("file/sub")));
}

TEST(DataDirTest, ExeDirIsTheTestProgramsFolder) {
  EXPECT_TRUE(Exists(ExeDir() + "/config_test" + testing::kExeSuffix));
}

}  // namespace
}  // namespace orv::config
