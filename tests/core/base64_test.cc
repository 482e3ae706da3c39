#include "core/base64.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(Base64Test, DecodesOnlyTheCanonicalText) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", std::string()},
      {"QQ==", std::string("A")},
      {"QUI=", std::string("AB")},
      {"QUJD", std::string("ABC")},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"QQ=A", std::nullopt},     // padding inside
      {"====", std::nullopt},     // only padding
      {"Q===", std::nullopt},     // three padding signs
      {" QQ==", std::nullopt},    // blanks around
      {"QQ== ", std::nullopt},
      {"QQ==\n", std::nullopt},
      {"QUJD\nQUJD", std::nullopt},  // a line break inside
      {"QR==", std::nullopt},     // unused bits set
      {"QQ", std::nullopt},       // padding missing
      {"-_-_", std::nullopt},     // the URL alphabet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Decode(c.text), c.bytes) << "\"" << c.text << "\"";
  }
  const std::string all = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
  }();
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
}

}  // namespace
}  // namespace orv
