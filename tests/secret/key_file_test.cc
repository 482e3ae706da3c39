#include "secret/key_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/random.h"
#include "support/temp_dir.h"

namespace orv::secret {
namespace {

using testing::TempDir;
using testing::WriteText;

std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

std::string MachineKeyFor(const TempDir& tmp, const std::string& id) {
  WriteText(tmp.Sub("machine-id"), id);
  return MachineKey(tmp.Sub("machine-id"));
}

mode_t Mode(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// A key.bin made outside this program (AES-256-GCM, nonce 00..0b) for the
// machine id below. Files written by earlier versions must stay readable,
// so the salt and the layout can never change.
TEST(KeyFileTest, ReadsAFileWrittenElsewhereWithTheFixedSalt) {
  TempDir tmp;
  WriteText(tmp.Sub("data/key.bin"),
            Unhex("000102030405060708090a0b9ea892130ba6cf126e5a58dd7e6e3b6dc58f9e4b57bfe33f08f01a"
                  "9ed2"));
  std::string machine_key = MachineKeyFor(tmp, "0123456789abcdef0123456789abcdef\n");
  EXPECT_EQ(HexEncode(machine_key),
            "9f63598b74ae73f4e354499b56e1b2e42b6b0d798b60479214f2b6f7fd4ac05c");
  Result<std::string> key = FileLoad(tmp.Sub("data"), machine_key);
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(*key, "sk-ant-golden");
}

TEST(KeyFileTest, SaveWritesNonceCiphertextAndTagPrivately) {
  TempDir tmp;
  std::string dir = tmp.Sub("a/b/data");
  std::string machine_key = MachineKeyFor(tmp, "id-1");
  ASSERT_TRUE(FileSave(dir, "sk-ant-äöü", machine_key).ok());
  std::string first = testing::ReadText(KeyFilePath(dir));
  EXPECT_EQ(first.size(), 12 + std::string("sk-ant-äöü").size() + 16);
  EXPECT_EQ(first.find("sk-ant"), std::string::npos);
  EXPECT_EQ(Mode(KeyFilePath(dir)), 0600u);
  EXPECT_EQ(Mode(dir), 0700u);
  EXPECT_EQ(Mode(tmp.Sub("a")), 0700u);

  Result<std::string> key = FileLoad(dir, machine_key);
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(*key, "sk-ant-äöü");

  ASSERT_TRUE(FileSave(dir, "sk-ant-äöü", machine_key).ok());
  EXPECT_NE(testing::ReadText(KeyFilePath(dir)).substr(0, 12), first.substr(0, 12))
      << "every save draws a fresh nonce";
}

TEST(KeyFileTest, DamagedOrForeignFilesMeanNoKey) {
  TempDir tmp;
  std::string dir = tmp.Sub("data");
  std::string machine_key = MachineKeyFor(tmp, "id-1");
  ASSERT_TRUE(FileSave(dir, "sk-ant-secret", machine_key).ok());
  const std::string good = testing::ReadText(KeyFilePath(dir));
  auto flipped = [&](size_t at) {
    std::string s = good;
    s[at] ^= 1;
    return s;
  };
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"shorter than a nonce", good.substr(0, 11)},
      {"nonce only", good.substr(0, 12)},
      {"tag cut off", good.substr(0, good.size() - 1)},
      {"nonce changed", flipped(0)},
      {"ciphertext changed", flipped(12)},
      {"tag changed", flipped(good.size() - 1)},
  };
  for (const Case& c : cases) {
    WriteText(KeyFilePath(dir), c.content);
    Result<std::string> key = FileLoad(dir, machine_key);
    ASSERT_FALSE(key.ok()) << c.name;
    EXPECT_EQ(key.error().message(), "kein API-Schlüssel gespeichert") << c.name;
  }

  WriteText(KeyFilePath(dir), good);
  Result<std::string> foreign = FileLoad(dir, MachineKeyFor(tmp, "id-2"));
  ASSERT_FALSE(foreign.ok()) << "a file from another machine";
  EXPECT_EQ(foreign.error().message(), "kein API-Schlüssel gespeichert");
}

TEST(KeyFileTest, MissingFileMeansNoKeyButOtherReadErrorsSurface) {
  TempDir tmp;
  Result<std::string> missing = FileLoad(tmp.Sub("nowhere"), MachineKeyFor(tmp, "id"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "kein API-Schlüssel gespeichert");
  EXPECT_EQ(missing.error().code(), ErrorCode::kNotFound);

  ASSERT_EQ(::mkdir(tmp.Sub("key.bin").c_str(), 0700), 0);
  Result<std::string> unreadable = FileLoad(tmp.path(), MachineKeyFor(tmp, "id"));
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message().rfind("„key.bin“ konnte nicht gelesen werden: ", 0), 0u)
      << unreadable.error().message();
  EXPECT_NE(unreadable.error().cause(), nullptr);
}

TEST(MachineKeyTest, UsesTheTrimmedIdAndTreatsAMissingFileAsEmpty) {
  TempDir tmp;
  std::string plain = MachineKeyFor(tmp, "abc");
  EXPECT_EQ(plain.size(), 32u);
  EXPECT_EQ(MachineKeyFor(tmp, "  abc\n\t"), plain);
  EXPECT_NE(MachineKeyFor(tmp, "abd"), plain);
  EXPECT_EQ(MachineKey(tmp.Sub("missing")), MachineKeyFor(tmp, "\n"));
}

}  // namespace
}  // namespace orv::secret
