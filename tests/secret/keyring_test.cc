// Key storage against a real Secret Service (gnome-keyring on a private bus).
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/log.h"
#include "secret/key_file.h"
#include "secret/secret.h"
#include "secret/test_keyring.h"
#include "secret/where_texts.h"

namespace orv::secret {
namespace {

using testing::Exists;
using testing::ScopedEnv;
using testing::TempDir;

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(keyring_.ok()); }

  std::string LoadOk(const std::string& dir) {
    Result<std::string> key = Load(dir);
    EXPECT_TRUE(key.ok()) << key.error().message();
    return key.ok() ? *key : "";
  }
  void ExpectError(const std::string& dir, const std::string& message) {
    Result<std::string> key = Load(dir);
    ASSERT_FALSE(key.ok()) << *key;
    EXPECT_EQ(key.error().message(), message);
  }

  TempDir tmp_;
  testing::TestKeyring keyring_;
  std::string dir_ = tmp_.Sub("data");
};

TEST_F(KeyringTest, SaveLoadReplaceAndRemove) {
  EXPECT_EQ(Where(dir_), kWhereKeyring);
  ExpectError(dir_, "kein API-Schlüssel gespeichert");

  ASSERT_TRUE(Save(dir_, "sk-ant-one").ok());
  EXPECT_FALSE(Exists(KeyFilePath(dir_)));
  EXPECT_EQ(keyring_.CountItems(dir_), 1u);
  EXPECT_EQ(LoadOk(dir_), "sk-ant-one");
  EXPECT_EQ(Where(dir_), kWhereKeyring);

  ASSERT_TRUE(Save(dir_, "  sk-ant-two\n").ok());
  EXPECT_EQ(keyring_.CountItems(dir_), 1u) << "the item is replaced, not added";
  EXPECT_EQ(LoadOk(dir_), "sk-ant-two");

  ASSERT_TRUE(Save(dir_, "   ").ok());
  EXPECT_EQ(keyring_.CountItems(dir_), 0u);
  ExpectError(dir_, "kein API-Schlüssel gespeichert");
}

TEST_F(KeyringTest, SaveMovesTheKeyFromTheFileIntoTheKeyring) {
  {
    ScopedEnv off("ORVANDELLE_NO_KEYRING", "1");
    ASSERT_TRUE(Save(dir_, "sk-ant-old").ok());
  }
  EXPECT_TRUE(Exists(KeyFilePath(dir_)));
  EXPECT_EQ(Where(dir_), kWhereFile);

  ASSERT_TRUE(Save(dir_, "sk-ant-new").ok());
  EXPECT_FALSE(Exists(KeyFilePath(dir_)));
  EXPECT_EQ(keyring_.CountItems(dir_), 1u);
  EXPECT_EQ(LoadOk(dir_), "sk-ant-new");
}

TEST_F(KeyringTest, FileTakesPrecedenceAndBlankSaveClearsBoth) {
  ASSERT_TRUE(Save(dir_, "sk-ant-ring").ok());
  ASSERT_TRUE(FileSave(dir_, "sk-ant-file", MachineKey()).ok());
  EXPECT_EQ(LoadOk(dir_), "sk-ant-file");

  ASSERT_TRUE(Save(dir_, "").ok());
  EXPECT_FALSE(Exists(KeyFilePath(dir_)));
  EXPECT_EQ(keyring_.CountItems(dir_), 0u);
  ExpectError(dir_, "kein API-Schlüssel gespeichert");
}

TEST_F(KeyringTest, LockedCollectionFallsBackToTheFileOnSave) {
  ASSERT_TRUE(Save(dir_, "sk-ant-one").ok());
  keyring_.LockDefaultCollection();
  ExpectError(dir_, "Schlüsselbund gesperrt");

  ASSERT_TRUE(Save(dir_, "sk-ant-two").ok());
  EXPECT_TRUE(Exists(KeyFilePath(dir_)));
  EXPECT_EQ(LoadOk(dir_), "sk-ant-two");
}

// A key in a locked keyring cannot be deleted without asking the user; the
// removal says so instead of reporting success for a key that comes back
// with the next unlock.
TEST_F(KeyringTest, RemovingFromALockedKeyringFailsAndSaysWhereTheKeyIs) {
  ASSERT_TRUE(Save(dir_, "sk-ant-locked").ok());
  {
    ScopedEnv off("ORVANDELLE_NO_KEYRING", "1");
    ASSERT_TRUE(Save(dir_, "sk-ant-file").ok());
  }
  keyring_.LockDefaultCollection();

  Status removed = Save(dir_, "");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.message(),
            "Der Schlüssel liegt noch im gesperrten Schlüsselbund deines Linux-Kontos. Entsperre "
            "den Schlüsselbund und entferne den Schlüssel dann erneut.");
  EXPECT_EQ(keyring_.CountItems(dir_), 1u);
  // What could go is gone: the file no longer shadows the keyring.
  EXPECT_FALSE(Exists(KeyFilePath(dir_)));
  ExpectError(dir_, "Schlüsselbund gesperrt");
}

TEST_F(KeyringTest, DataFoldersKeepSeparateItems) {
  std::string other = tmp_.Sub("other");
  ASSERT_TRUE(Save(dir_, "sk-ant-first").ok());
  ASSERT_TRUE(Save(other, "sk-ant-second").ok());
  EXPECT_EQ(keyring_.CountItems(dir_), 1u);
  EXPECT_EQ(keyring_.CountItems(other), 1u);
  EXPECT_EQ(LoadOk(dir_), "sk-ant-first");
  EXPECT_EQ(LoadOk(other), "sk-ant-second");

  ASSERT_TRUE(Save(dir_, "").ok());
  ExpectError(dir_, "kein API-Schlüssel gespeichert");
  EXPECT_EQ(LoadOk(other), "sk-ant-second");
}

TEST_F(KeyringTest, ItemIsFoundByTheAbsoluteFolder) {
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(tmp_.path().c_str()), 0);
  Status saved = Save("./data/", "sk-ant-relative");
  ASSERT_EQ(::chdir(old_cwd), 0);
  ASSERT_TRUE(saved.ok()) << saved.message();
  EXPECT_EQ(keyring_.CountItems(dir_), 1u);
  EXPECT_EQ(LoadOk(dir_), "sk-ant-relative");
}

TEST_F(KeyringTest, KeyNeverReachesTheLog) {
  std::string log_path = tmp_.Sub("orvandelle.log");
  ASSERT_TRUE(log::OpenFile(log_path).ok());
  ASSERT_TRUE(Save(dir_, "sk-ant-logged-one").ok());
  EXPECT_EQ(LoadOk(dir_), "sk-ant-logged-one");
  keyring_.LockDefaultCollection();
  ExpectError(dir_, "Schlüsselbund gesperrt");
  ASSERT_TRUE(Save(dir_, "sk-ant-logged-two").ok());  // falls back, and says so in the log
  EXPECT_EQ(LoadOk(dir_), "sk-ant-logged-two");
  // The first key is still in the locked keyring, and the refusal says so.
  EXPECT_FALSE(Save(dir_, "").ok());

  std::string logged = testing::ReadText(log_path);
  EXPECT_NE(logged.find("Schlüsselbund"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("sk-ant"), std::string::npos) << logged;
}

}  // namespace
}  // namespace orv::secret
