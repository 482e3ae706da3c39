// Key storage through key.bin, the same on every system: without a keyring
// on Linux, always on Windows.
#include "secret/secret.h"

#include <gtest/gtest.h>

#include "secret/key_path.h"
#include "secret/where_texts.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace orv::secret {
namespace {

using testing::Exists;
using testing::ScopedEnv;
using testing::TempDir;

void ExpectNoKey(const std::string& dir) {
  Result<std::string> key = Load(dir);
  ASSERT_FALSE(key.ok()) << *key;
  EXPECT_EQ(key.error().message(), "kein API-Schlüssel gespeichert");
  EXPECT_EQ(key.error().code(), ErrorCode::kNotFound);
}

class NoKeyringTest : public ::testing::Test {
 protected:
  ScopedEnv no_keyring_{"ORVANDELLE_NO_KEYRING", "1"};
  TempDir tmp_;
  std::string dir_ = tmp_.Sub("data");
};

TEST_F(NoKeyringTest, SaveLoadAndRemoveThroughTheFile) {
  EXPECT_EQ(Where(dir_), kWhereUnsaved);
  ExpectNoKey(dir_);

  ASSERT_TRUE(Save(dir_, "  sk-ant-abc \n").ok());
  std::string stored = testing::ReadText(KeyFilePath(dir_));
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(stored.find("sk-ant"), std::string::npos) << "never in the clear";
  EXPECT_EQ(Where(dir_), kWhereSaved);
  Result<std::string> key = Load(dir_);
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(*key, "sk-ant-abc");

  ASSERT_TRUE(Save(dir_, "sk-ant-äöü-2").ok());
  key = Load(dir_);
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(*key, "sk-ant-äöü-2");

  ASSERT_TRUE(Save(dir_, " \t\n").ok());
  EXPECT_FALSE(Exists(KeyFilePath(dir_)));
  ExpectNoKey(dir_);
  EXPECT_EQ(Where(dir_), kWhereUnsaved);
  ASSERT_TRUE(Save(dir_, "").ok()) << "removing nothing succeeds";
}

TEST_F(NoKeyringTest, SaveReportsAFolderThatCannotBeCreated) {
  testing::WriteText(tmp_.Sub("file"), "x");
  Status saved = Save(tmp_.Sub("file/data"), "sk-ant-abc");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.message().rfind("„key.bin“ konnte nicht geschrieben werden: ", 0), 0u)
      << saved.message();
}

// A key.bin that exists but cannot be read is not taken for a missing key.
TEST_F(NoKeyringTest, LoadReportsAKeyFileThatCannotBeRead) {
  testing::WriteText(tmp_.Sub("data/key.bin/inside"), "x");
  Result<std::string> key = Load(dir_);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().message().rfind("„key.bin“ konnte nicht gelesen werden: ", 0), 0u)
      << key.error().message();
  EXPECT_NE(key.error().cause(), nullptr);
}

// Removing must not report success while the key stays readable.
TEST_F(NoKeyringTest, RemoveReportsAKeyFileThatCannotBeDeleted) {
  testing::WriteText(tmp_.Sub("data/key.bin/inside"), "x");
  Status removed = Save(dir_, "");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.message().rfind("„key.bin“ konnte nicht gelöscht werden: ", 0), 0u)
      << removed.message();
}

}  // namespace
}  // namespace orv::secret
