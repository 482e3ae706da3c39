// Key storage without a usable keyring: everything goes through key.bin.
#include "secret/secret.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "secret/key_file.h"
#include "secret/test_keyring.h"
#include "secret/where_texts.h"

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
  EXPECT_EQ(Where(dir_), kWhereNoKeyring);
  ExpectNoKey(dir_);

  ASSERT_TRUE(Save(dir_, "  sk-ant-abc \n").ok());
  EXPECT_EQ(testing::ReadText(KeyFilePath(dir_)).size(), 12u + 10u + 16u);
  EXPECT_EQ(Where(dir_), kWhereFile);
  Result<std::string> key = Load(dir_);
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(*key, "sk-ant-abc");

  ASSERT_TRUE(Save(dir_, " \t\n").ok());
  EXPECT_FALSE(Exists(KeyFilePath(dir_)));
  ExpectNoKey(dir_);
  EXPECT_EQ(Where(dir_), kWhereNoKeyring);
}

TEST_F(NoKeyringTest, StoredBlankKeyCountsAsNone) {
  ASSERT_TRUE(FileSave(dir_, " \n ", MachineKey()).ok());
  ExpectNoKey(dir_);
}

TEST_F(NoKeyringTest, SaveReportsAFolderThatCannotBeCreated) {
  testing::WriteText(tmp_.Sub("file"), "x");
  Status saved = Save(tmp_.Sub("file/data"), "sk-ant-abc");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.message().rfind("„key.bin“ konnte nicht geschrieben werden: ", 0), 0u)
      << saved.message();
}

// Removing must not report success while the key stays readable.
TEST_F(NoKeyringTest, RemoveReportsAKeyFileThatCannotBeDeleted) {
  testing::WriteText(tmp_.Sub("data/key.bin/inside"), "x");
  Status removed = Save(dir_, "");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.message().rfind("„key.bin“ konnte nicht gelöscht werden: ", 0), 0u)
      << removed.message();
}

// A socket that accepts connections but never says a word: a hanging bus.
class SilentBus {
 public:
  explicit SilentBus(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
  }
  ~SilentBus() { ::close(fd_); }

 private:
  int fd_ = -1;
};

// With the keyring allowed but not reachable, the file is used.
TEST(UnreachableKeyringTest, FallsBackToTheFile) {
  TempDir tmp;
  SilentBus silent(tmp.Sub("silent"));
  struct Case {
    const char* name;
    std::string address;
  } cases[] = {
      {"no bus", "unix:path=" + tmp.Sub("nothing-here")},
      {"bus that never answers", "unix:path=" + tmp.Sub("silent")},
  };
  ScopedEnv allowed("ORVANDELLE_NO_KEYRING", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", c.address);
    std::string dir = tmp.Sub("data");
    EXPECT_EQ(Where(dir), kWhereNoKeyring);
    ASSERT_TRUE(Save(dir, "sk-ant-abc").ok());
    EXPECT_TRUE(Exists(KeyFilePath(dir)));
    EXPECT_EQ(Where(dir), kWhereFile);
    Result<std::string> key = Load(dir);
    ASSERT_TRUE(key.ok()) << key.error().message();
    EXPECT_EQ(*key, "sk-ant-abc");
    ASSERT_TRUE(Save(dir, "").ok());
    EXPECT_FALSE(Exists(KeyFilePath(dir)));
  }
}

}  // namespace
}  // namespace orv::secret
