// The JSON forms of the store's records, MessageText and the snippet.
#include <gtest/gtest.h>

#include "store/chat.h"
#include "store/lower.h"
#include "store/snippet.h"
#include "store/store.h"

namespace orv::store {
namespace {

Time At(const char* text) { return *ParseTime(text); }

Json Block(std::string_view text) { return Json::parse(text); }

TEST(RecordsTest, ChatIsWrittenInDeclaredOrderWithEmptyFieldsLeftOut) {
  Chat chat;
  chat.id = "0123456789abcdef01";
  chat.title = "Zoll <&> Grenze";
  chat.model = "claude-x";
  chat.created = At("2025-03-04T16:05:09.5Z");
  chat.updated = At("2025-03-04T16:06:00Z");
  chat.usage = Usage{1, 2, 3, 4};
  Message user;
  user.id = "aaaaaaaa";
  user.role = "user";
  user.text = "Hallo";
  user.files = {FileRef{"bbbbbbbb", "a.txt", "text/plain", 5, "text"}};
  user.created = chat.created;
  Message answer;
  answer.id = "cccccccc";
  answer.role = "assistant";
  // Blocks keep their own key order; white space between tokens goes.
  answer.content = {Block(R"({ "type" : "text", "text": "Hi", "citations": null })")};
  answer.stop = "end_turn";
  answer.created = chat.created;
  chat.messages = {user, answer};

  const std::string c = FormatTime(chat.created), u = FormatTime(chat.updated);
  EXPECT_EQ(json::Encode(chat.ToJson()),
            R"({"id":"0123456789abcdef01","title":"Zoll \u003c\u0026\u003e Grenze","model":"claude-x",)"
            R"("created":")" + c + R"(","updated":")" + u + R"(",)"
            R"("usage":{"input_tokens":1,"output_tokens":2,"cache_creation_input_tokens":3,"cache_read_input_tokens":4},)"
            R"("messages":[{"id":"aaaaaaaa","role":"user","text":"Hallo",)"
            R"("files":[{"id":"bbbbbbbb","name":"a.txt","mime":"text/plain","size":5,"kind":"text"}],)"
            R"("created":")" + c + R"("},{"id":"cccccccc","role":"assistant",)"
            R"("content":[{"type":"text","text":"Hi","citations":null}],"stop":"end_turn",)"
            R"("created":")" + c + R"("}]})");

  chat.project = "dddddddd";
  chat.starred = true;
  chat.messages.clear();
  std::string with_optional = json::Encode(chat.ToJson());
  EXPECT_NE(with_optional.find(R"("title":"Zoll \u003c\u0026\u003e Grenze","project":"dddddddd","model":"claude-x","starred":true,)"),
            std::string::npos) << with_optional;
  EXPECT_NE(with_optional.find(R"("messages":[])"), std::string::npos) << with_optional;
}

TEST(RecordsTest, TheWriterWritesTheDocumentsText) {
  Chat chat;
  chat.id = "0123456789abcdef01";
  chat.title = "Zoll <&> \"Grenze\"\n";
  chat.model = "claude-x";
  chat.created = At("2025-03-04T16:05:09.123Z");
  chat.updated = At("2025-03-04T17:06:00+01:00");
  chat.usage = Usage{1, -2, 3, INT64_MAX};
  Message user;
  user.id = "aaaaaaaa";
  user.role = "user";
  user.text = std::string("Grüße \x01 und kaputt \xff");
  user.files = {FileRef{"bbbbbbbb", "a<b>.txt", "text/plain", 5, "text"}, FileRef{}};
  user.created = chat.created;
  Message answer;
  answer.id = "cccccccc";
  answer.role = "assistant";
  answer.content = {Block(R"({"type":"thinking","thinking":"hm","signature":"x=="})"),
                    Block(R"({"type":"tool_use","id":"t","name":"n","input":{"z":[1.5,-3,null,{}]}})"),
                    Json("kein Objekt")};
  answer.stop = "tool_use";
  answer.model = "claude-y";
  answer.error = "Fehler & mehr";
  answer.created = chat.created;
  Message bare;  // every optional field empty
  for (bool optional : {false, true}) {
    chat.project = optional ? "dddddddd" : "";
    chat.starred = optional;
    chat.messages = {user, answer, bare};
    std::string written;
    AppendEncoded(chat, &written);
    EXPECT_EQ(written, json::Encode(chat.ToJson()));
  }

  // In pieces, with another list of messages, long enough for several.
  std::vector<Message> many(3000, answer);
  for (Message& m : many) m.content.push_back(Json{{"type", "text"}, {"text", std::string(400, 'x')}});
  std::vector<std::string> pieces;
  ASSERT_TRUE(WriteEncoded(chat, many, [&](std::string_view piece) {
    pieces.emplace_back(piece);
    return Status::OK();
  }).ok());
  EXPECT_GT(pieces.size(), 1u);
  std::string joined;
  for (const std::string& piece : pieces) joined += piece;
  Chat whole = chat;
  whole.messages = many;
  EXPECT_EQ(joined, json::Encode(whole.ToJson()));

  // The first failed write ends it.
  int writes = 0;
  Status failed = WriteEncoded(chat, many, [&](std::string_view) {
    ++writes;
    return Status(Error("voll"));
  });
  EXPECT_EQ(failed.message(), "voll");
  EXPECT_EQ(writes, 1);
}

TEST(RecordsTest, ChatSurvivesARoundTrip) {
  Chat chat;
  chat.id = "0123456789abcdef01";
  chat.title = "Ärger mit \"Zitaten\"";
  chat.created = At("2025-03-04T17:05:09.123456789+01:00");
  chat.updated = At("2025-03-05T00:00:00Z");
  Message m;
  m.id = "aaaaaaaa";
  m.role = "tool";
  m.content = {Block(R"({"type":"tool_result","tool_use_id":"x","content":[{"type":"text","text":"1"}]})")};
  m.error = "kaputt";
  chat.messages = {m};
  Result<Chat> back = Chat::FromJson(Json::parse(json::Encode(chat.ToJson())));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, chat);
}

TEST(RecordsTest, DecodingLikeATypedDecoder) {
  struct Case {
    const char* json;
    bool ok;
  };
  const Case cases[] = {
      {R"({"id":"abcdef12","unknown":[1,2],"title":null})", true},  // unknown keys, null kept default
      {R"({"id":"abcdef12","title":5})", false},
      {R"({"id":"abcdef12","starred":"yes"})", false},
      {R"({"id":"abcdef12","updated":"gestern"})", false},
      {R"({"id":"abcdef12","usage":{"input_tokens":1.5}})", false},
      {R"({"id":"abcdef12","messages":{}})", false},
      {R"({"id":"abcdef12","messages":[{"files":[{"size":"1"}]}]})", false},
      {R"({"id":"abcdef12","messages":[{"content":[1,"zwei",{"type":"text"}]}]})", true},
      {R"([])", false},
  };
  for (const Case& c : cases) {
    Result<Chat> chat = Chat::FromJson(Json::parse(c.json));
    EXPECT_EQ(chat.ok(), c.ok) << c.json;
    if (!chat.ok()) {
      EXPECT_FALSE(chat.error().message().empty());
    }
  }
}

TEST(RecordsTest, ProjectAndSearchHitForms) {
  Project p;
  p.id = "abcdef12";
  p.name = "Steuern";
  p.created = p.updated = At("2025-01-01T00:00:00Z");
  const std::string t = FormatTime(p.created);
  EXPECT_EQ(json::Encode(p.ToJson(), json::Style::kIndented),
            "{\n  \"id\": \"abcdef12\",\n  \"name\": \"Steuern\",\n  \"description\": \"\",\n"
            "  \"instructions\": \"\",\n  \"files\": [],\n  \"created\": \"" + t +
                "\",\n  \"updated\": \"" + t + "\"\n}");

  SearchHit hit;
  hit.id = "abcdef12";
  hit.updated = p.updated;
  EXPECT_EQ(json::Encode(hit.ToJson()),
            R"({"id":"abcdef12","title":"","updated":")" + t + R"(","snippet":""})");
}

TEST(MessageTextTest, TakesUserTextOrTextBlocks) {
  Message user;
  user.role = "user";
  user.text = "  getippt  ";
  user.content = {Block(R"({"type":"text","text":"nicht hier"})")};
  EXPECT_EQ(MessageText(user), "  getippt  ");

  Message answer;
  answer.role = "assistant";
  answer.content = {Block(R"({"type":"text","text":"A"})"),
                    Block(R"({"type":"thinking","thinking":"B?","text":"nein"})"),
                    Block(R"({"type":"text","text":"B"})"),
                    Block(R"({"type":"text","text":7})"),  // does not decode
                    Block(R"("kein Objekt")")};
  EXPECT_EQ(MessageText(answer), "A\nB\n");

  Message tool;
  tool.role = "tool";
  tool.content = {Block(R"({"type":"tool_result","content":"x"})")};
  EXPECT_EQ(MessageText(tool), "");
}

TEST(SnippetTest, CutsAroundTheMatch) {
  // A match 500 bytes into a long answer: 60 bytes before, 80 after, white
  // space collapsed, "…" on both sides.
  std::string text = std::string(440, 'a') + "\n\n" + std::string(58, 'b') + "TREFFER" +
                     std::string(30, 'c') + "  \t " + std::string(100, 'd');
  size_t pos = text.find("TREFFER");
  ASSERT_EQ(pos, 500u);
  std::string expected = "…" + std::string(58, 'b') + "TREFFER" + std::string(30, 'c') + " " +
                         std::string(46, 'd') + "…";
  EXPECT_EQ(Snippet(text, pos, 7), expected);

  EXPECT_EQ(Snippet("  kurze\n  Nachricht mit Treffer ", 17, 3), "kurze Nachricht mit Treffer");
}

TEST(SnippetTest, LimitsFallOnCharacterStarts) {
  // Both limits land inside an "ä" (two bytes) and move outward to its edges.
  const std::string ae = "\xC3\xA4";
  std::string text = "xxx" + ae + std::string(59, 'a') + "Q" + std::string(79, 'a') + ae + "zz";
  size_t pos = text.find('Q');
  ASSERT_EQ(pos, 64u);
  EXPECT_EQ(Snippet(text, pos, 1),
            "…" + ae + std::string(59, 'a') + "Q" + std::string(79, 'a') + ae + "…");
}

TEST(SnippetTest, PositionsBeyondTheTextAreClamped) {
  // Lower-casing can make a text longer; positions from it must not overrun.
  EXPECT_EQ(Snippet("kurz", 100, 3), "…");
  EXPECT_EQ(Snippet("", 0, 1), "");
}

TEST(LowerTest, LowerCasesCodePointByCodePoint) {
  const struct {
    std::string text;
    std::string lower;
  } cases[] = {
      {"ABC xyz 123", "abc xyz 123"},
      {"EIN LANGER SATZ OHNE UMLAUTE, ABER MIT ZAHLEN 0123456789", "ein langer satz ohne umlaute, aber mit zahlen 0123456789"},
      {"ÄÖÜ äöü ß ẞ × ÷ ÀÞ", "äöü äöü ß ß × ÷ àþ"},
      {"ΣΟΦΙΑ Ωmega ДОМ", "σοφια ωmega дом"},
      {"\u212A \u0130", "k i"},  // lower-case forms shorter than the original
      {"\u023A", "\u2C65"},      // and one longer
      {"ab\xff" "CD\xc3", "ab\xff" "cd\xc3"},  // broken bytes stay
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ToLower(c.text), c.lower) << c.text;
}

}  // namespace
}  // namespace orv::store
