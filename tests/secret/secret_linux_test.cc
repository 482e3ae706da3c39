// Linux: key.bin under the machine key, and a keyring that is allowed but
// cannot be used.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "secret/key_file.h"
#include "secret/secret.h"
#include "secret/where_texts.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace orv::secret {
namespace {

using testing::Exists;
using testing::ScopedEnv;
using testing::TempDir;

TEST(KeyFileTest, StoredBlankKeyCountsAsNone) {
  ScopedEnv no_keyring("ORVANDELLE_NO_KEYRING", "1");
  TempDir tmp;
  ASSERT_TRUE(FileSave(tmp.path(), " \n ", MachineKey()).ok());
  Result<std::string> key = Load(tmp.path());
  ASSERT_FALSE(key.ok()) << *key;
  EXPECT_EQ(key.error().message(), "kein API-Schlüssel gespeichert");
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
