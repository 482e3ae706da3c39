// Turning stored chats into request messages.
#include "engine/messages.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv::engine {
namespace {

store::Message Msg(const std::string& role, std::vector<Json> content = {}, std::string text = "") {
  store::Message m;
  m.id = store::NewID();
  m.role = role;
  m.content = std::move(content);
  m.text = std::move(text);
  return m;
}

Json ToolUse(const std::string& id) {
  return {{"type", "tool_use"}, {"id", id}, {"name", "t"}, {"input", Json::object()}};
}
Json ToolResult(const std::string& id) {
  return {{"type", "tool_result"}, {"tool_use_id", id}, {"content", Json::array()}};
}
Json Text(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

std::vector<std::string> Roles(const std::vector<store::Message>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.role);
  return out;
}

TEST(SanitizeTest, DropsUnansweredToolCallsAndOrphanedMessages) {
  // Two calls, only the first answered: the second goes, the text stays.
  auto kept = Sanitize({Msg("user", {}, "hi"),
                        Msg("assistant", {Text("a"), ToolUse("1"), ToolUse("2")}),
                        Msg("tool", {ToolResult("1")})});
  ASSERT_EQ(kept.size(), 3u);
  ASSERT_EQ(kept[1].content.size(), 2u);
  EXPECT_EQ(kept[1].content[1]["id"], "1");

  // An assistant message of one unanswered call goes, and the tool message with it.
  kept = Sanitize({Msg("user", {}, "hi"), Msg("assistant", {ToolUse("9")}),
                   Msg("tool", {ToolResult("8")}), Msg("user", {}, "weiter")});
  EXPECT_EQ(Roles(kept), (std::vector<std::string>{"user", "user"}));

  // An error-only answer goes, and so does a server tool call without its
  // result, leaving the tool message after them alone at the start.
  kept = Sanitize({Msg("assistant"), Msg("assistant", {{{"type", "server_tool_use"}, {"id", "s"}}}),
                   Msg("tool", {})});
  EXPECT_TRUE(kept.empty());
  // A tool message at the start goes.
  EXPECT_TRUE(Sanitize({Msg("tool", {ToolResult("1")})}).empty());
}

TEST(SanitizeTest, ServerToolCallsStayOnlyWithTheirResults) {
  Json search = {{"type", "server_tool_use"}, {"id", "s1"}, {"name", "web_search"}, {"input", {{"query", "Rom"}}}};
  Json found = {{"type", "web_search_tool_result"}, {"tool_use_id", "s1"}, {"content", Json::array()}};
  auto paused = [](std::vector<Json> content) {
    store::Message m = Msg("assistant", std::move(content));
    m.stop = "pause_turn";
    return m;
  };
  struct Case {
    const char* name;
    std::vector<store::Message> in;
    std::vector<size_t> want;  // the content sizes of the kept messages
  } cases[] = {
      {"broken off before the result", {Msg("user", {}, "Suche"), Msg("assistant", {Text("Ich suche"), search}), Msg("user", {}, "Und?")}, {0, 1, 0}},
      {"only the call", {Msg("user", {}, "Suche"), Msg("assistant", {search}), Msg("user", {}, "Und?")}, {0, 0}},
      {"answered in the same answer", {Msg("user", {}, "Suche"), Msg("assistant", {search, found, Text("Rom")})}, {0, 3}},
      {"answered after a pause", {Msg("user", {}, "Suche"), paused({search}), Msg("assistant", {found, Text("Rom")})}, {0, 1, 2}},
      {"paused at the end: goes out again as it is", {Msg("user", {}, "Suche"), paused({Text("Ich suche"), search})}, {0, 2}},
  };
  for (const Case& c : cases) {
    std::vector<size_t> sizes;
    for (const store::Message& m : Sanitize(c.in)) sizes.push_back(m.content.size());
    EXPECT_EQ(sizes, c.want) << c.name;
  }
}

class BuildTest : public ::testing::Test {
 protected:
  orv::testing::TempDir dir;
  store::Store store{dir.path()};

  store::FileRef Add(const std::string& name, const std::string& content) {
    Result<store::FileRef> ref = store.AddFile(name, content);
    EXPECT_TRUE(ref.ok()) << (ref.ok() ? "" : ref.error().message());
    return ref.ok() ? *ref : store::FileRef{};
  }
};

TEST_F(BuildTest, JoinsRolesAndMarksTheNewestInput) {
  store::Chat chat;
  chat.messages = {Msg("user", {}, "Frage"), Msg("assistant", {Text("a"), ToolUse("1")}),
                   Msg("tool", {ToolResult("1")}), Msg("user", {}, "Danke")};
  Result<std::vector<claude::Message>> built = BuildMessages(store, chat, std::nullopt);
  ASSERT_TRUE(built.ok());
  ASSERT_EQ(built->size(), 3u);
  const claude::Message& last = built->back();
  EXPECT_EQ(last.role, "user");
  ASSERT_EQ(last.content.size(), 2u);
  EXPECT_EQ(last.content[0]["type"], "tool_result");
  EXPECT_EQ(json::Encode(last.content[1]),
            R"({"cache_control":{"type":"ephemeral"},"text":"Danke","type":"text"})");
  // Building again gives the same, and the chat's blocks stay unmarked.
  EXPECT_EQ(json::Encode(BuildMessages(store, chat, std::nullopt)->back().ToJson()),
            json::Encode(last.ToJson()));
  for (const auto& m : chat.messages) {
    for (const Json& b : m.content) EXPECT_FALSE(b.contains("cache_control"));
  }
}

TEST_F(BuildTest, AttachmentsBecomeBlocksAndBlankTextIsLeftOut) {
  static const char kPng[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
  store::FileRef image = Add("bild.png", std::string(kPng, sizeof kPng - 1));
  store::FileRef text = Add("notiz.txt", "Hallo Welt");
  store::Chat chat;
  chat.messages = {Msg("user", {}, "   "), Msg("assistant", {Text("x")}), Msg("user", {}, "und?")};
  chat.messages[0].files = {image};
  chat.messages[2].files = {text};
  Result<std::vector<claude::Message>> built = BuildMessages(store, chat, std::nullopt);
  ASSERT_TRUE(built.ok());
  ASSERT_EQ((*built)[0].content.size(), 1u);
  EXPECT_EQ((*built)[0].content[0]["type"], "image");
  EXPECT_EQ((*built)[0].content[0]["source"]["media_type"], "image/png");
  EXPECT_EQ(json::Encode((*built)[2].content[0]),
            R"({"source":{"data":"Hallo Welt","media_type":"text/plain","type":"text"},"title":"notiz.txt","type":"document"})");
}

TEST_F(BuildTest, ProjectFilesComeFirstAndMissingOnesAreLeftOut) {
  store::Project project;
  project.files = {Add("a.txt", "eins"), {"abcdef0123456789ab", "weg.txt", "text/plain", 1, "text"},
                   Add("b.txt", "zwei")};
  store::Chat chat;
  chat.messages = {Msg("user", {}, "Los")};
  Result<std::vector<claude::Message>> built = BuildMessages(store, chat, project);
  ASSERT_TRUE(built.ok());
  ASSERT_EQ(built->size(), 1u);
  const auto& content = (*built)[0].content;
  ASSERT_EQ(content.size(), 3u);
  EXPECT_EQ(content[0]["title"], "a.txt");
  EXPECT_FALSE(content[0].contains("cache_control"));
  EXPECT_EQ(content[1]["title"], "b.txt");
  EXPECT_TRUE(content[1].contains("cache_control"));
  EXPECT_TRUE(content[2].contains("cache_control"));
}

TEST_F(BuildTest, MissingAttachmentAndEmptyChatFail) {
  store::Chat chat;
  chat.messages = {Msg("user", {}, "x")};
  chat.messages[0].files = {{"abcdef0123456789ab", "bericht.pdf", "application/pdf", 1, "pdf"}};
  Result<std::vector<claude::Message>> built = BuildMessages(store, chat, std::nullopt);
  ASSERT_FALSE(built.ok());
  EXPECT_TRUE(built.error().message().starts_with("Anhang „bericht.pdf“ fehlt: "))
      << built.error().message();

  chat.messages = {Msg("assistant")};
  built = BuildMessages(store, chat, std::nullopt);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message(), "Keine Nachricht zum Beantworten.");
}

TEST(WithCacheTest, SortsKeysAndLeavesNonObjectsAlone) {
  EXPECT_EQ(json::Encode(WithCache(Json{{"type", "text"}, {"text", "x"}, {"cache_control", 1}})),
            R"({"cache_control":{"type":"ephemeral"},"text":"x","type":"text"})");
  EXPECT_EQ(WithCache(Json("kein Objekt")), Json("kein Objekt"));
}

}  // namespace
}  // namespace orv::engine
