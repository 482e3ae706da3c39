// The quick scanner used for the chat index must accept exactly what the
// full decoder accepts as an object.
#include <gtest/gtest.h>

#include "core/json.h"
#include "store/json_scan.h"

namespace orv::store {
namespace {

bool DecoderAcceptsObject(std::string_view text) {
  try {
    return Json::parse(text).is_object();
  } catch (const Json::exception&) {
    return false;
  }
}

TEST(JsonScanTest, AgreesWithTheDecoder) {
  const char* cases[] = {
      R"({})", R"( { "a" : 1 } )", R"({"a":[1,-2.5e+3,true,false,null,"x",{"b":[]}],"c":{}})",
      R"({"s":"\"\\\/\b\f\n\r\t\u00e4\ud83d\ude00"})", "{\"u\":\"Grüße 😀\"}",
      R"([])", R"("text")", R"({"a":1,})", R"({"a" 1})", R"({a:1})", R"({"a":01})",
      R"({"a":1.})", R"({"a":.5})", R"({"a":-})", R"({"a":1e})", R"({"a":tru})",
      R"({"a":"\x"})", R"({"a":"\u12"})", R"({"a":"\ud800"})", R"({"a":"\udc00"})",
      R"({"a":"\ud800\u0041"})", "{\"a\":\"\x01\"}", "{\"a\":\"\xff\"}", "{\"a\":\"\xc0\xaf\"}",
      "{\"a\":\"\xed\xa0\x80\"}", "{\"a\":\"\xf4\x90\x80\x80\"}", "{\"a\":\"\xe2\x82\"}",
      R"({"a":1} x)", R"({"a":1}{})", R"({"a":[1,2})", R"({"a":[1,2]]})", R"({"a":{"b":1]})",
      R"({"a":"unterminated)", "", "   ", R"({"a":[[[[[[[[[[]]]]]]]]]]})", R"({"a":1 "b":2})",
      R"({"a":-0,"b":0.0,"c":1E5,"d":-1e-5})",
  };
  for (const char* text : cases) {
    EXPECT_EQ(ScanObject(text, [](std::string_view, std::string_view) {}), DecoderAcceptsObject(text))
        << text;
  }
}

TEST(JsonScanTest, HandsOutTopLevelMembersRaw) {
  std::vector<std::pair<std::string, std::string>> members;
  ASSERT_TRUE(ScanObject(R"({"id":"abc", "n\u0061me" : {"x":[1]} ,"z":null})",
                         [&](std::string_view key, std::string_view value) {
                           members.emplace_back(key, value);
                         }));
  EXPECT_EQ(members, (std::vector<std::pair<std::string, std::string>>{
                         {"id", R"("abc")"}, {R"(n\u0061me)", R"({"x":[1]})"}, {"z", "null"}}));
}

TEST(JsonScanTest, DeepNestingDoesNotExhaustTheStack) {
  std::string deep = R"({"a":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_TRUE(ScanObject(deep, [](std::string_view, std::string_view) {}));
}

}  // namespace
}  // namespace orv::store
