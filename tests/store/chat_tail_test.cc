// Opening a chat with its newest messages only: finding them from the file's
// end, and the store's answer for every form of chat file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fs.h"
#include "store/chat_tail.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "test_chats.h"

namespace orv::store {
namespace {

using orv::testing::TempDir;
using orv::testing::WriteText;
using testing::AnswerMessage;
using testing::MakeChat;
using testing::UserMessage;

// Cases over one small file of three messages whose content holds what
// looks like a message start: an attachment list, a tool input with an
// "id" first, and the start's text inside a string.
const std::string kFile =
    R"({"id":"c1","title":"T","messages":[)"
    R"({"id":"m1","role":"user","files":[{"id":"f1","name":"a"}]},)"
    R"({"id":"m2","role":"assistant","content":[{"type":"tool_use","input":{"list":[{"id":"x"}]}}]},)"
    R"({"id":"m3","role":"user","text":"{\"id\":\"fake\"} ]} [{\"id\":\""}]})";

std::string Cut(std::string_view text, const TailCut& cut) {
  return std::string(text.substr(cut.begin, cut.end - cut.begin));
}

TEST(FindLastMessagesTest, FindsTheLastMessagesPastLookalikes) {
  const size_t m2 = kFile.find(R"({"id":"m2")"), m3 = kFile.find(R"({"id":"m3")");
  const size_t end = kFile.size() - 2;
  const struct {
    size_t from;  // where the text given begins
    size_t count;
    TailCut::Outcome outcome;
    size_t begin;  // in kFile
    bool more;
  } cases[] = {
      {0, 1, TailCut::kFound, m3, true},
      {0, 2, TailCut::kFound, m2, true},
      {0, 3, TailCut::kFound, kFile.find(R"({"id":"m1")"), false},
      {0, 10, TailCut::kFound, kFile.find(R"({"id":"m1")"), false},  // all there are
      {m2 - 1, 2, TailCut::kFound, m2, true},
      {m2, 2, TailCut::kNeedMore, 0, false},  // m2 may not be in the list
      {m2 + 1, 1, TailCut::kFound, m3, true},  // begins inside a message
      {m2 + 1, 2, TailCut::kNeedMore, 0, false},
      {kFile.find("x\"}"), 1, TailCut::kFound, m3, true},  // begins inside a string
      {m3 + 10, 1, TailCut::kNeedMore, 0, false},  // only lookalikes follow
  };
  for (const auto& c : cases) {
    std::string_view text = std::string_view(kFile).substr(c.from);
    TailCut cut = FindLastMessages(text, c.from == 0, c.count);
    SCOPED_TRACE("from " + std::to_string(c.from) + ", count " + std::to_string(c.count));
    EXPECT_EQ(cut.outcome, c.outcome);
    if (cut.outcome != TailCut::kFound) continue;
    EXPECT_EQ(cut.begin + c.from, c.begin);
    EXPECT_EQ(cut.end + c.from, end);
    EXPECT_EQ(cut.more, c.more);
  }
  EXPECT_EQ(Cut(kFile, FindLastMessages(kFile, true, 1)), kFile.substr(m3, end - m3));
}

TEST(FindLastMessagesTest, GivesUpOnOtherForms) {
  const std::string cases[] = {
      R"({"id":"c1","messages":[]})",                            // no message at all
      R"({"id":"c1","messages":[ {"id":"m1"} ]})",               // not compact, so no start
      R"({"messages":[{"id":"m1"}],"id":"c1"})",                 // messages not last
      R"({"id":"c1","messages":[{"id":"m1","text":"open]})",     // cut off in a string
      R"([{"id":"m1"}])",                                        // not a chat
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(FindLastMessages(text, true, 1).outcome, TailCut::kUnknown) << text;
  }
}

class ChatTailTest : public ::testing::Test {
 protected:
  TempDir dir_;
  Store store_{dir_.path()};

  // A stored chat of `n` alternating questions and answers, each long
  // enough that a few hundred of them fill more than the first look at the
  // file's end.
  Chat SaveLongChat(int n) {
    Chat chat = MakeChat("Lang", 1);
    chat.messages.clear();
    const std::string filler(900, 'x');
    for (int i = 0; i < n; ++i) {
      Message m = i % 2 ? AnswerMessage("Antwort " + std::to_string(i) + filler)
                        : UserMessage("Frage " + std::to_string(i) + " {\"id\":\"" + filler);
      if (i % 3 == 0) m.files = {FileRef{NewID(), "a.txt", "text/plain", 3, "text"}};
      chat.messages.push_back(std::move(m));
    }
    EXPECT_TRUE(store_.SaveChat(chat).ok());
    return chat;
  }
};

TEST_F(ChatTailTest, GivesTheLastMessagesAndTheWholeHead) {
  for (int n : {1, 5, 60, 1000}) {
    Chat chat = SaveLongChat(n);
    chat.starred = true;
    chat.project = "p1";
    chat.usage.input_tokens = 7;
    ASSERT_TRUE(store_.SaveChat(chat).ok());
    for (size_t count : {size_t{1}, size_t{50}, size_t{400}}) {
      Result<ChatTail> tail = store_.GetChatTail(chat.id, count);
      ASSERT_TRUE(tail.ok()) << tail.error().message();
      SCOPED_TRACE(std::to_string(n) + " messages, last " + std::to_string(count));
      const size_t shown = std::min<size_t>(count, n);
      Chat expected = chat;
      expected.messages.erase(expected.messages.begin(), expected.messages.end() - shown);
      EXPECT_EQ(tail->chat, expected);
      EXPECT_EQ(tail->more, static_cast<size_t>(n) > count);
    }
  }
}

TEST_F(ChatTailTest, ReadsFilesOfAnotherFormWhole) {
  Chat chat = MakeChat("Fremd", 1, "eins", "zwei");
  ASSERT_TRUE(store_.SaveChat(chat).ok());
  const std::string path = dir_.path() + "/chats/" + chat.id + ".json";
  // Indented, as another program might write it.
  WriteText(path, json::Encode(chat.ToJson(), json::Style::kIndented));
  Result<ChatTail> tail = store_.GetChatTail(chat.id, 1);
  ASSERT_TRUE(tail.ok()) << tail.error().message();
  EXPECT_EQ(tail->chat.messages.size(), 1u);
  EXPECT_EQ(tail->chat.messages[0], chat.messages[1]);
  EXPECT_TRUE(tail->more);
  EXPECT_EQ(tail->chat.title, "Fremd");
}

TEST_F(ChatTailTest, FailsAsOpeningTheWholeChatDoes) {
  Chat chat = MakeChat("Kaputt", 1);
  ASSERT_TRUE(store_.SaveChat(chat).ok());
  const std::string path = dir_.path() + "/chats/" + chat.id + ".json";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"id":")" + chat.id + R"(","title":"T","model":"m","created":"2025-03-04T12:00:00Z",)"
           R"("updated":"2025-03-04T12:00:00Z","usage":{},"messages":[{"id":"m1","role":7}]})",
       "role"},
      {"{\"id\":", ""},
  };
  for (const auto& c : cases) {
    WriteText(path, c.text);
    Result<ChatTail> tail = store_.GetChatTail(chat.id, 5);
    ASSERT_FALSE(tail.ok()) << c.text;
    EXPECT_NE(tail.error().message().find(c.error), std::string::npos) << tail.error().message();
  }
  EXPECT_EQ(store_.GetChatTail("abcdef0123", 5).error().message(), store_.GetChat("abcdef0123").error().message());
  EXPECT_EQ(store_.GetChatTail("../x", 5).error().message(), "ungültige Kennung");
}

}  // namespace
}  // namespace orv::store
