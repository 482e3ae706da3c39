// The fast readers of chat files must give exactly what the general decoder
// (json::DecodeWhole) gives: the same value, the same verdict on broken text.
#include "store/fast_json.h"
#include "store/field_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::store {
namespace {

TEST(FastJsonTest, GivesTheLibrarysValueOrLeavesTheTextToIt) {
  enum Expect { kTakes, kMayLeave, kRefuses };
  struct Case {
    std::string text;
    Expect expect;
  } cases[] = {
      {R"({"a":"\u003c\u00e4\ud83d\ude00\n\"\\\/\b\f\r\t","b":[1,-2,0,-0,true,false,null]})", kTakes},
      {" \n\t{ \"leer\" : { } , \"liste\" : [ ] }\r\n", kTakes},
      {R"({"a":1,"b":2,"a":3})", kTakes},
      {R"([18446744073709551615,-9223372036854775808,"Grüße 😀","\u0000"])", kTakes},
      {R"([1.5,-0.0,1e5,-1E-5,0.1])", kTakes},
      {R"("nur ein Text")", kTakes},
      {std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']'), kTakes},
      // The general decoder reads these; the fast one need not.
      {"[18446744073709551616]", kMayLeave},
      {"[-9223372036854775809]", kMayLeave},
      {"\xef\xbb\xbf{\"a\":1}", kMayLeave},
      // Broken, or nested deeper than the program reads:
      {std::string(json::kMaxDepth + 1, '[') + std::string(json::kMaxDepth + 1, ']'), kRefuses},
      {"", kRefuses},
      {"   ", kRefuses},
      {R"({"a":1,})", kRefuses},
      {R"({"a":1} x)", kRefuses},
      {R"({"a":1}{})", kRefuses},
      {R"({"a" 1})", kRefuses},
      {R"({a:1})", kRefuses},
      {R"({"a":1 "b":2})", kRefuses},
      {R"({"a":[1,2})", kRefuses},
      {R"({"a":{"b":1]})", kRefuses},
      {"[01]", kRefuses},
      {"[1.]", kRefuses},
      {"[.5]", kRefuses},
      {"[-]", kRefuses},
      {"[1e]", kRefuses},
      {R"(["\udc00"])", kRefuses},
      {R"(["\ud83d"])", kRefuses},
      {R"(["\ud83d\u0041"])", kRefuses},
      {R"(["\u12"])", kRefuses},
      {R"(["\x"])", kRefuses},
      {"[\"roh\x01\"]", kRefuses},
      {"[\"kaputt \xff\"]", kRefuses},
      {"[\"\xc0\xaf\"]", kRefuses},
      {"[\"\xed\xa0\x80\"]", kRefuses},
      {"[\"\xf4\x90\x80\x80\"]", kRefuses},
      {"[\"\xe2\x82\"]", kRefuses},
      {"[\"offen", kRefuses},
      {"[tru]", kRefuses},
  };
  for (const Case& c : cases) {
    const std::string shown = c.text.substr(0, 60);
    Result<Json> decoded = json::DecodeWhole(c.text);
    ASSERT_EQ(decoded.ok(), c.expect != kRefuses) << shown;
    const Json library = decoded.ok() ? *decoded : Json();

    Json fast = "unberührt";
    const bool took = TryDecodeWhole(std::string_view(c.text), &fast);
    if (c.expect == kTakes) {
      EXPECT_TRUE(took) << shown;
    }
    if (took) {
      EXPECT_EQ(fast, library) << shown;
      // The same kinds of numbers and the same key order, too.
      EXPECT_EQ(fast.dump(), library.dump()) << shown;
    } else {
      EXPECT_EQ(fast, "unberührt") << shown;
    }
    // Read in place from a string with room past its end: the same verdict.
    std::string roomy = c.text;
    roomy.reserve(c.text.size() + 64);
    Json in_place = "unberührt";
    EXPECT_EQ(TryDecodeWhole(roomy, &in_place), took) << shown;
    EXPECT_EQ(in_place.dump(), fast.dump()) << shown;

    // Picking members agrees with the general decoder on every text, the
    // ones the fast parser leaves to it included.
    Json members = "unberührt";
    const bool object = decoded.ok() && library.is_object();
    EXPECT_EQ(DecodeMembers(c.text, std::vector<std::string_view>{"a"}, &members), object) << shown;
    if (object) {
      EXPECT_EQ(members.dump(), library.contains("a") ? Json({{"a", library.at("a")}}).dump() : "{}") << shown;
    } else {
      EXPECT_EQ(members, "unberührt") << shown;
    }
  }
}

TEST(FastJsonTest, DecodesOnlyTheNamedMembersByTheirDecodedKeys) {
  Json members;
  ASSERT_TRUE(DecodeMembers(R"({"id":"abc", "n\u0061me" : {"x":[1]} ,"z":null, "messages":[{"t":"lang"}]})",
                            std::vector<std::string_view>{"name", "id", "fehlt"}, &members));
  EXPECT_EQ(members.dump(), R"({"id":"abc","name":{"x":[1]}})");
}

// A chat file nested deeper than the program reads is a damaged file: it is
// refused before its depth exhausts a thread's stack.
TEST(FastJsonTest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  std::string deep = R"({"a":)" + std::string(200000, '[') + std::string(200000, ']') + R"(,"id":"x"})";
  Json value = "unberührt";
  EXPECT_FALSE(DecodeMembers(deep, std::vector<std::string_view>{"id"}, &value));
  EXPECT_FALSE(TryDecodeWhole(deep, &value));
  EXPECT_EQ(value, "unberührt");
  Result<Json> decoded = DecodeDocument(deep);
  ASSERT_FALSE(decoded.ok());
  EXPECT_NE(decoded.error().message().find("verschachtelt"), std::string::npos) << decoded.error().message();
}

}  // namespace
}  // namespace orv::store
