// Windows: key.bin holds the key protected by the system for the user's
// account (DPAPI); there is no keyring.
#include <windows.h>
#include <dpapi.h>

#include <gtest/gtest.h>

#include <optional>

#include "secret/key_path.h"
#include "secret/secret.h"
#include "secret/where_texts.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace orv::secret {
namespace {

using testing::ReadText;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteText;

// The entropy every key.bin is made with. Files written by earlier versions
// must stay readable, so it can never change.
constexpr std::string_view kEntropy = "orvandelle-api-key-dpapi";

DATA_BLOB Blob(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// CryptProtectData as another program (or another version) would call it.
std::string ProtectWith(std::string_view plain, std::optional<std::string_view> entropy) {
  DATA_BLOB in = Blob(plain), extra{}, out{};
  if (entropy) extra = Blob(*entropy);
  EXPECT_TRUE(CryptProtectData(&in, nullptr, entropy ? &extra : nullptr, nullptr, nullptr,
                               CRYPTPROTECT_UI_FORBIDDEN, &out));
  std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return blob;
}

struct Unprotected {
  std::string plain;
  std::wstring description;
};

std::optional<Unprotected> UnprotectWith(std::string_view blob, std::string_view entropy) {
  DATA_BLOB in = Blob(blob), extra = Blob(entropy), out{};
  LPWSTR description = nullptr;
  if (!CryptUnprotectData(&in, &description, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return std::nullopt;
  }
  Unprotected u{std::string(reinterpret_cast<const char*>(out.pbData), out.cbData),
                description != nullptr ? description : L"<none>"};
  LocalFree(out.pbData);
  LocalFree(description);
  return u;
}

class DpapiTest : public ::testing::Test {
 protected:
  // No variable turns a keyring on or off here.
  ScopedEnv keyring_allowed_{"ORVANDELLE_NO_KEYRING", std::nullopt};
  TempDir tmp_;
  std::string dir_ = tmp_.Sub("data");
};

TEST_F(DpapiTest, ReadsAFileProtectedWithTheFixedEntropy) {
  WriteText(KeyFilePath(dir_), ProtectWith("sk-ant-golden", kEntropy));
  Result<std::string> key = Load(dir_);
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(*key, "sk-ant-golden");
}

TEST_F(DpapiTest, SaveWritesTheProtectedBlobWithoutDescription) {
  ASSERT_TRUE(Save(dir_, " sk-ant-äöü\n").ok());
  std::optional<Unprotected> stored = UnprotectWith(ReadText(KeyFilePath(dir_)), kEntropy);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->plain, "sk-ant-äöü") << "the trimmed key's UTF-8 bytes";
  EXPECT_EQ(stored->description, L"");
  EXPECT_FALSE(UnprotectWith(ReadText(KeyFilePath(dir_)), "other-entropy"))
      << "the entropy is part of the protection";
}

// Another account's or computer's file cannot be unprotected here, like one
// made with other entropy or damaged: all read as no key, never as an error
// the user cannot get past.
TEST_F(DpapiTest, ForeignOrDamagedFilesMeanNoKey) {
  const std::string good = ProtectWith("sk-ant-secret", kEntropy);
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
      {"not a blob", "sk-ant-secret"},
      {"cut short", good.substr(0, good.size() / 2)},
      {"last byte changed", flipped(good.size() - 1)},
      {"other entropy", ProtectWith("sk-ant-secret", "another-program-entropy!")},
      {"no entropy", ProtectWith("sk-ant-secret", std::nullopt)},
  };
  for (const Case& c : cases) {
    WriteText(KeyFilePath(dir_), c.content);
    Result<std::string> key = Load(dir_);
    ASSERT_FALSE(key.ok()) << c.name << ": " << *key;
    EXPECT_EQ(key.error().message(), "kein API-Schlüssel gespeichert") << c.name;
    EXPECT_EQ(key.error().code(), ErrorCode::kNotFound) << c.name;
  }
  // The next save replaces such a file.
  ASSERT_TRUE(Save(dir_, "sk-ant-new").ok());
  Result<std::string> key = Load(dir_);
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(*key, "sk-ant-new");
}

TEST_F(DpapiTest, StoredBlankKeyCountsAsNone) {
  WriteText(KeyFilePath(dir_), ProtectWith(" \n ", kEntropy));
  Result<std::string> key = Load(dir_);
  ASSERT_FALSE(key.ok()) << *key;
  EXPECT_EQ(key.error().message(), "kein API-Schlüssel gespeichert");
}

TEST_F(DpapiTest, WhereIsAlwaysTheAccountProtectedFile) {
  EXPECT_EQ(Where(dir_), kWhereWindows);
  ASSERT_TRUE(Save(dir_, "sk-ant-abc").ok());
  EXPECT_EQ(Where(dir_), kWhereWindows);
}

}  // namespace
}  // namespace orv::secret
