#include "core/json.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(JsonEncodeTest, EscapesHtmlCharactersInsideStrings) {
  Json v = Json::object();
  v["a"] = "<b>&";
  EXPECT_EQ(json::Encode(v), R"({"a":"\u003cb\u003e\u0026"})");
}

TEST(JsonEncodeTest, ReplacesBrokenUtf8) {
  Json v = std::string("ab\xff") + "c" + "\xe2\x82";  // a stray byte, a cut character
  std::string out = json::Encode(v);
  EXPECT_EQ(out.substr(0, 3), "\"ab");
  EXPECT_NE(out.find("\xEF\xBF\xBD"), std::string::npos) << out;
  EXPECT_TRUE(json::DecodeFirst(out).ok());
}

TEST(JsonEncodeTest, KeepsRecordOrderAndSortsMaps) {
  Json record = Json::object();
  record["zeta"] = 1;
  record["alpha"] = json::FromMap(std::map<std::string, int>{{"b", 2}, {"B", 1}, {"a", 3}});
  EXPECT_EQ(json::Encode(record), R"({"zeta":1,"alpha":{"B":1,"a":3,"b":2}})");
}

TEST(JsonEncodeTest, IndentsByTwoSpacesWithoutTrailingNewline) {
  Json v = Json::object();
  v["k"] = Json::array({1});
  EXPECT_EQ(json::Encode(v, json::Style::kIndented), "{\n  \"k\": [\n    1\n  ]\n}");
}

TEST(JsonDecodeTest, ReadsOnlyTheFirstValue) {
  Result<Json> v = json::DecodeFirst(R"({"a":1} {"b":2} trailing junk)");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)["a"], 1);
  EXPECT_FALSE(v->contains("b"));
}

TEST(JsonDecodeTest, ReportsBrokenInput) {
  for (const char* text : {"", "{", R"({"a":)", "nope"}) {
    Result<Json> v = json::DecodeFirst(text);
    EXPECT_FALSE(v.ok()) << text;
    if (!v.ok()) {
      EXPECT_FALSE(v.error().message().empty());
    }
  }
}

TEST(JsonDecodeTest, WrongTypedFieldLeavesDefault) {
  Json obj = Json::parse(R"({"s": 5, "b": "yes", "i": 2.5, "ok": "fine", "n": 12})");
  std::string s = "default";
  bool b = true;
  int64_t i = 9;
  std::string ok;
  int64_t n = 0;
  EXPECT_FALSE(json::Read(obj, "s", &s));
  EXPECT_FALSE(json::Read(obj, "b", &b));
  EXPECT_FALSE(json::Read(obj, "i", &i));
  EXPECT_FALSE(json::Read(obj, "missing", &s));
  EXPECT_TRUE(json::Read(obj, "ok", &ok));
  EXPECT_TRUE(json::Read(obj, "n", &n));
  EXPECT_EQ(s, "default");
  EXPECT_TRUE(b);
  EXPECT_EQ(i, 9);
  EXPECT_EQ(ok, "fine");
  EXPECT_EQ(n, 12);
}

}  // namespace
}  // namespace orv
