// Manifest signatures and the digest under them. The signatures were made
// with openssl when the build was configured (signature_vectors.inc), so the
// test needs no openssl where it runs.
#include <gtest/gtest.h>

#include "brand/sha256.h"
#include "brand/update.h"
#include "core/base64.h"

namespace orv::brand {
namespace {

#include "signature_vectors.inc"

TEST(SignatureTest, OnlyThePublishersSignatureOverTheExactBytes) {
  const std::string manifest = kManifest;
  const std::string good = kSignedWithReleaseKey;
  const std::string wrapped =
      good.substr(0, 20) + "\r\n" + good.substr(20, 18) + "\n" + good.substr(38);
  const std::string trailing_byte = Base64Encode(*Base64Decode(good) + std::string(1, '\0'));

  struct Case {
    const char* name;
    std::string data, signature, key;
    bool want;
  } cases[] = {
      {"built-in key", manifest, good, "", true},
      {"blanks and line breaks", manifest, "  " + wrapped + "\n\n", "", true},
      {"another key", manifest, kSignedWithOtherKey, "", false},
      {"re-formatted manifest", manifest, kReformattedSignedWithReleaseKey, "", false},
      {"one byte more", manifest + "\n", good, "", false},
      {"a byte after the signature", manifest, trailing_byte, "", false},
      {"empty signature", manifest, "", "", false},
      {"not base64", manifest, "!!!!", "", false},
      {"base64 of garbage", manifest, "AAAA", "", false},
      {"no PEM block", manifest, good, "kein Schlüssel", false},
      {"a key given as text", manifest, kSignedWithOtherKey, kOtherPublicKey, true},
      {"P-384 key", manifest, kSignedWithP384Key, kP384PublicKey, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerifyManifest(c.data, c.signature, c.key), c.want) << c.name;
  }
}

TEST(Sha256Test, KnownDigestsAtOnceAndInPieces) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 pieces;
  for (int i = 0; i < 1000; ++i) pieces.Add(std::string(1000, 'a'));
  EXPECT_EQ(pieces.Hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_TRUE(SameHex("ABcd09", "abCD09"));
  EXPECT_FALSE(SameHex("abcd", "abc"));
}

}  // namespace
}  // namespace orv::brand
