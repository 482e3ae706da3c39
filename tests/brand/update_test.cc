// Versions and the choice of the offered release.
#include <gtest/gtest.h>

#include "brand/update.h"

namespace orv::brand {
namespace {

TEST(VersionTest, ComparesPartByPart) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"1.10.0", "1.9.9", 1}, {"1.2", "1.2.0", 0},   {"v2", "1.9", 1},
      {"2.0-beta", "2.0", 0}, {"1.1.3", "1.1.4", -1}, {"", "0", 0},
      {"1..2", "1.0.2", 0},   {"x.y", "0.0", 0},     {"1.1.3", "1.1.3", 0},
      {"10", "9.99", 1},      {"1.2.3.4", "1.2.3", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(OfferTest, KeyAndJSONForm) {
  Offer o{"1.2.0", "abcdef1234", "https://x/a.zip", "AB", 12, "1.2.0"};
  EXPECT_EQ(o.Key(), "1.2.0-abcdef1");
  o.commit = "abc";
  EXPECT_EQ(o.Key(), "1.2.0-abc");
  EXPECT_EQ(json::Encode(o.ToJson()),
            R"({"Version":"1.2.0","Commit":"abc","URL":"https://x/a.zip","Sha256":"AB",)"
            R"("Size":12,"Label":"1.2.0"})");
}

std::string Manifest(const std::string& entries) { return R"({"programs":[)" + entries + "]}"; }

std::string Entry(const std::string& name, const std::string& version,
                  const std::string& commit = "abcdef1234", const std::string& url = "https://h/a.zip",
                  const std::string& label = "") {
  return R"({"name":")" + name + R"(","version":")" + version + R"(","commit":")" + commit +
         R"(","version_label":")" + label + R"(","files":{"portable":{"url":")" + url +
         R"(","sha256":"AB12","size":99}}})";
}

TEST(OfferTest, ChoosesFromTheManifest) {
  struct Case {
    const char* name;
    std::string manifest;
    std::string revision;
    const char* want;  // the offered version, nullptr: none
  } cases[] = {
      {"newer", Manifest(Entry("Orvandelle", "1.2.0")), "rev", "1.2.0"},
      {"older", Manifest(Entry("Orvandelle", "1.1.2")), "rev", nullptr},
      {"same version, same revision", Manifest(Entry("Orvandelle", "1.1.3", "rev")), "rev", nullptr},
      {"same version, other revision", Manifest(Entry("Orvandelle", "1.1.3", "other")), "rev",
       "1.1.3"},
      {"same version, empty commit", Manifest(Entry("Orvandelle", "1.1.3", "")), "rev", "1.1.3"},
      {"same version, build without revision", Manifest(Entry("Orvandelle", "1.1.3", "other")), "",
       nullptr},
      {"former name", Manifest(Entry("Silvarune", "2.0")), "rev", "2.0"},
      {"own name first, even when older",
       Manifest(Entry("Silvarune", "3.0") + "," + Entry("Orvandelle", "1.0")), "rev", nullptr},
      {"first entry of the name decides",
       Manifest(Entry("Orvandelle", "1.0") + "," + Entry("Orvandelle", "5.0")), "rev", nullptr},
      {"download without TLS", Manifest(Entry("Orvandelle", "2.0", "c", "http://h/a.zip")), "rev",
       nullptr},
      {"no portable file",
       Manifest(R"({"name":"Orvandelle","version":"2.0","files":{"setup":{"url":"https://h/s"}}})"),
       "rev", nullptr},
      {"other programs only", Manifest(Entry("Nachbar", "9.0")), "rev", nullptr},
      {"no programs", "{}", "rev", nullptr},
  };
  for (const Case& c : cases) {
    Result<std::optional<Offer>> got = ChooseOffer(c.manifest, "1.1.3", c.revision);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    if (c.want == nullptr) {
      EXPECT_FALSE(*got) << c.name;
    } else {
      ASSERT_TRUE(*got) << c.name;
      EXPECT_EQ((*got)->version, c.want) << c.name;
    }
  }
}

TEST(OfferTest, CarriesTheFileAndLabel) {
  Result<std::optional<Offer>> got = ChooseOffer(
      Manifest(Entry("Orvandelle", "1.2.0", "abcdef1234", "https://h/a.zip", "1.2 (Frühling)")),
      "1.1.3", "");
  ASSERT_TRUE(got.ok() && *got);
  const Offer& o = **got;
  EXPECT_EQ(o.commit, "abcdef1234");
  EXPECT_EQ(o.url, "https://h/a.zip");
  EXPECT_EQ(o.sha256, "AB12");
  EXPECT_EQ(o.size, 99);
  EXPECT_EQ(o.label, "1.2 (Frühling)");
  EXPECT_EQ((*ChooseOffer(Manifest(Entry("Orvandelle", "1.2.0")), "1.1.3", ""))->label, "1.2.0");
  EXPECT_FALSE(ChooseOffer("{nicht JSON", "1.1.3", "").ok());
}

}  // namespace
}  // namespace orv::brand
