// The chat index, loading, saving and deleting chats, and what survives
// concurrent writers.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "core/fs.h"
#include "store/store.h"
#include "support/platform.h"
#include "support/temp_dir.h"
#include "test_chats.h"

namespace orv::store {
namespace {

using orv::testing::FsPath;
using orv::testing::ReadText;
using orv::testing::TempDir;
using orv::testing::WriteText;
using testing::MakeChat;
using testing::Minute;

std::vector<std::string> Ids(const std::vector<Summary>& list) {
  std::vector<std::string> ids;
  for (const Summary& s : list) ids.push_back(s.id);
  return ids;
}

// A folder, for its owner alone where the system has mode bits.
bool IsPrivateDir(const std::string& path) {
  std::filesystem::file_status status = std::filesystem::status(FsPath(path));
  if (!std::filesystem::is_directory(status)) return false;
  return !orv::testing::kPosixModes ||
         (status.permissions() & std::filesystem::perms::mask) == std::filesystem::perms::owner_all;
}

TEST(IdentifierTest, NewIDsAreEighteenHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = NewID();
    EXPECT_EQ(id.size(), 18u);
    EXPECT_TRUE(ValidID(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(IdentifierTest, AcceptsOnlyLowercaseHexOfEightToFortyCharacters) {
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {"abcdef12", true},         {std::string(40, 'a'), true}, {"ABCDEF12", false},
      {"abc", false},             {std::string(41, 'a'), false}, {"abcdefg1", false},
      {"../../etc", false},       {"abcdef12.json", false},      {"", false},
      {std::string("abcdef1\0", 8), false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidID(c.id), c.valid) << c.id;

  TempDir dir;
  Store store(dir.path());
  for (const auto& c : cases) {
    if (c.valid) continue;
    Chat chat = MakeChat("x", 1);
    chat.id = c.id;
    Project project;
    project.id = c.id;
    EXPECT_EQ(store.GetChat(c.id).error().message(), "ungültige Kennung") << c.id;
    EXPECT_EQ(store.SaveChat(chat).message(), "ungültige Kennung") << c.id;
    EXPECT_EQ(store.DeleteChat(c.id).message(), "ungültige Kennung") << c.id;
    EXPECT_EQ(store.GetProject(c.id).error().message(), "ungültige Kennung") << c.id;
    EXPECT_EQ(store.SaveProject(project).message(), "ungültige Kennung") << c.id;
    EXPECT_EQ(store.DeleteProject(c.id).message(), "ungültige Kennung") << c.id;
    EXPECT_EQ(store.GetFile(c.id).error().message(), "ungültige Kennung") << c.id;
  }
  EXPECT_TRUE(store.Chats().empty());
}

TEST(ChatStoreTest, OpeningAnEmptyFolderCreatesTheLayout) {
  TempDir dir;
  Store store(dir.Sub("daten/neu"));
  for (const char* sub : {"chats", "projects", "files"}) {
    EXPECT_TRUE(IsPrivateDir(dir.Sub("daten/neu/") + sub)) << sub;
  }
  EXPECT_TRUE(store.Chats().empty());
}

TEST(ChatStoreTest, SavedChatsAreListedNewestFirstAndSurviveAReopen) {
  TempDir dir;
  Chat old_chat = MakeChat("alt", 1), new_chat = MakeChat("neu", 5), mid_chat = MakeChat("mitte", 3);
  {
    Store store(dir.path());
    for (const Chat& c : {old_chat, new_chat, mid_chat}) ASSERT_TRUE(store.SaveChat(c).ok());
    EXPECT_EQ(Ids(store.Chats()), (std::vector<std::string>{new_chat.id, mid_chat.id, old_chat.id}));
    Result<Chat> loaded = store.GetChat(mid_chat.id);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_EQ(*loaded, mid_chat);
  }
  EXPECT_EQ(ReadText(dir.Sub("chats/" + old_chat.id + ".json")), json::Encode(old_chat.ToJson()));
  Store reopened(dir.path());
  std::vector<Summary> list = reopened.Chats();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], new_chat.ToSummary());
}

TEST(ChatStoreTest, OpeningSkipsFilesThatAreNoChats) {
  TempDir dir;
  Chat good = MakeChat("gut", 1);
  good.starred = true;
  good.project = "abcdef12";
  const std::string valid = json::Encode(good.ToJson());
  WriteText(dir.Sub("chats/" + good.id + ".json"), valid);
  WriteText(dir.Sub("chats/aaaaaaaa.json"), valid.substr(0, valid.size() / 2));  // half written
  WriteText(dir.Sub("chats/bbbbbbbb.json"), R"({"id":"bbbbbbbb","title":7})");   // wrong type
  WriteText(dir.Sub("chats/cccccccc.json"), R"({"title":"ohne Kennung"})");
  WriteText(dir.Sub("chats/dddddddd.json"), valid + " {}");                        // trailing junk
  WriteText(dir.Sub("chats/eeeeeeee.json"), R"({"id":"eeeeeeee","updated":"bald"})");
  WriteText(dir.Sub("chats/ffffffff.json"), "[1,2]");
  WriteText(dir.Sub("chats/ffffff00.json"), "{\"id\":\"ffffff00\",\"title\":\"\xff\"}");  // no UTF-8
  WriteText(dir.Sub("chats/.tmp-0123"), valid);
  WriteText(dir.Sub("chats/notiz.txt"), valid);
  WriteText(dir.Sub("chats/.json"), "{}");
  ASSERT_TRUE(std::filesystem::create_directory(FsPath(dir.Sub("chats/ordner.json"))));

  Store store(dir.path());
  std::vector<Summary> list = store.Chats();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], good.ToSummary());
}

TEST(ChatStoreTest, TheIndexUsesTheIdInsideTheFile) {
  TempDir dir;
  Chat chat = MakeChat("verschoben", 1);
  chat.id = "abcdef0123";
  WriteText(dir.Sub("chats/0000000000.json"), json::Encode(chat.ToJson()));
  Store store(dir.path());
  EXPECT_EQ(Ids(store.Chats()), std::vector<std::string>{"abcdef0123"});
  EXPECT_EQ(store.GetChat("abcdef0123").error().message(), "Chat nicht gefunden");
}

TEST(ChatStoreTest, LoadingReportsMissingAndDamagedFiles) {
  TempDir dir;
  Store store(dir.path());
  Result<Chat> missing = store.GetChat("abcdef12");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Chat nicht gefunden");
  EXPECT_TRUE(missing.error().Is(ErrorCode::kNotFound));

  WriteText(dir.Sub("chats/abcdef12.json"), R"({"id":"abcdef12",)");
  Result<Chat> damaged = store.GetChat("abcdef12");
  ASSERT_FALSE(damaged.ok());
  EXPECT_NE(damaged.error().message().find("parse error"), std::string::npos)
      << damaged.error().message();
}

TEST(ChatStoreTest, AFailedSaveKeepsTheIndexEntry) {
  TempDir dir;
  Store store(dir.path());
  Chat chat = MakeChat("vorher", 1);
  ASSERT_TRUE(store.SaveChat(chat).ok());
  // A folder where the file belongs makes the rename fail.
  std::string path = dir.Sub("chats/" + chat.id + ".json");
  ASSERT_TRUE(std::filesystem::remove(FsPath(path)));
  ASSERT_TRUE(std::filesystem::create_directory(FsPath(path)));
  Chat changed = chat;
  changed.title = "nachher";
  EXPECT_FALSE(store.SaveChat(changed).ok());
  EXPECT_EQ(store.Chats()[0].title, "vorher");
}

TEST(ChatStoreTest, DeletingRemovesTheEntryEvenWhenTheFileIsGone) {
  TempDir dir;
  Store store(dir.path());
  Chat kept = MakeChat("bleibt", 1), gone = MakeChat("weg", 2);
  ASSERT_TRUE(store.SaveChat(kept).ok());
  ASSERT_TRUE(store.SaveChat(gone).ok());
  EXPECT_TRUE(store.DeleteChat(gone.id).ok());
  EXPECT_FALSE(orv::testing::Exists(dir.Sub("chats/" + gone.id + ".json")));
  EXPECT_EQ(Ids(store.Chats()), std::vector<std::string>{kept.id});

  ASSERT_TRUE(std::filesystem::remove(FsPath(dir.Sub("chats/" + kept.id + ".json"))));
  Status again = store.DeleteChat(kept.id);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().Is(ErrorCode::kNotFound)) << again.message();
  EXPECT_TRUE(store.Chats().empty());
}

TEST(ChatStoreTest, UpdatesOfOneChatLoseNothingAndNeverReviveADeletedChat) {
  TempDir dir;
  Store store(dir.path());
  Chat chat = MakeChat("zähler", 1);
  ASSERT_TRUE(store.SaveChat(chat).ok());
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&] {
        for (int i = 0; i < 25; ++i) {
          ASSERT_TRUE(store.UpdateChat(chat.id, [](Chat& c) {
            ++c.usage.input_tokens;
            return Status::OK();
          }).ok());
        }
      });
    }
  }
  EXPECT_EQ(store.GetChat(chat.id)->usage.input_tokens, chat.usage.input_tokens + 100);

  // A change that fails writes nothing.
  EXPECT_FALSE(store.UpdateChat(chat.id, [](Chat& c) {
    c.title = "nie";
    return Status(Error("nein"));
  }).ok());
  EXPECT_EQ(store.GetChat(chat.id)->title, "zähler");

  for (int trial = 0; trial < 20; ++trial) {
    Chat doomed = MakeChat("weg", 2);
    ASSERT_TRUE(store.SaveChat(doomed).ok());
    std::jthread writer([&] {
      for (int i = 0; i < 20; ++i) {
        (void)store.UpdateChat(doomed.id, [](Chat& c) {
          c.title += "!";
          return Status::OK();
        });
      }
    });
    ASSERT_TRUE(store.DeleteChat(doomed.id).ok());
    writer.join();
    EXPECT_FALSE(orv::testing::Exists(dir.Sub("chats/" + doomed.id + ".json"))) << trial;
    EXPECT_FALSE(store.GetChat(doomed.id).ok());
    for (const Summary& s : store.Chats()) EXPECT_NE(s.id, doomed.id);
  }
}

// A chat of `count` messages, alternately questions and answers, whose texts
// hold what could mislead a scan for message starts.
Chat ChatOf(size_t count, size_t text_size = 20) {
  Chat chat = MakeChat("lang", 1);
  chat.messages.clear();
  for (size_t i = 0; i < count; ++i) {
    std::string text = std::to_string(i) + R"( {"id":"x"},[{"id":"y"}] )" + std::string(text_size, 'w');
    chat.messages.push_back(i % 2 == 0 ? testing::UserMessage(text) : testing::AnswerMessage(text));
  }
  return chat;
}

TEST(ChatStoreTest, ChangingTheConversationEndWritesWhatAWholeSaveWould) {
  const struct {
    const char* name;
    size_t stored;
    size_t drop;
    size_t added;
    size_t text_size = 20;
  } cases[] = {
      {"to an empty chat", 0, 0, 1},
      {"drop on an empty chat", 0, 2, 1},
      {"one added", 1, 0, 1},
      {"several added", 5, 0, 3},
      {"only the head changes", 5, 0, 0},
      {"the newest dropped and one added", 6, 2, 1},
      {"all dropped", 4, 4, 1},
      {"more dropped than there are", 3, 7, 1},
      {"all dropped, none added", 3, 3, 0},
      // The dropped messages reach past the first piece read from the end.
      {"a long drop", 300, 200, 1, 2000},
      {"a long chat", 300, 0, 2, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Store store(dir.path());
    Chat chat = ChatOf(c.stored, c.text_size);
    ASSERT_TRUE(store.SaveChat(chat).ok());
    const std::vector<Message> added = ChatOf(c.added).messages;

    Result<Chat> saved = store.ChangeConversationEnd(chat.id, c.drop, added, [&](Chat& stored) {
      EXPECT_TRUE(stored.messages.empty());
      stored.updated = Minute(9);
      stored.title = "neu";
      return Status::OK();
    });
    ASSERT_TRUE(saved.ok()) << saved.error().message();

    Chat expected = chat;
    expected.messages.resize(c.stored - std::min(c.drop, c.stored));
    expected.messages.insert(expected.messages.end(), added.begin(), added.end());
    expected.updated = Minute(9);
    expected.title = "neu";
    EXPECT_EQ(*store.GetChat(chat.id), expected);
    EXPECT_EQ(store.Chats()[0], expected.ToSummary());
    EXPECT_TRUE(saved->messages.empty());
    // Byte for byte what saving the whole chat writes.
    const std::string written = ReadText(dir.Sub("chats/" + chat.id + ".json"));
    ASSERT_TRUE(store.SaveChat(expected).ok());
    EXPECT_EQ(written, ReadText(dir.Sub("chats/" + chat.id + ".json")));
  }
}

TEST(ChatStoreTest, ChangingTheConversationEndKeepsTheStoredOtherFields) {
  TempDir dir;
  Store store(dir.path());
  Chat chat = MakeChat("alt", 1);
  ASSERT_TRUE(store.SaveChat(chat).ok());
  // Renamed meanwhile, with a title long enough to need several reads.
  const std::string title(40000, 'T');
  ASSERT_TRUE(store.UpdateChat(chat.id, [&](Chat& c) {
    c.title = title;
    c.starred = true;
    return Status::OK();
  }).ok());

  const std::vector<Message> added = {testing::UserMessage("noch eine Frage")};
  Result<Chat> saved = store.ChangeConversationEnd(chat.id, 0, added, [&](Chat& stored) {
    EXPECT_EQ(stored.title, title);
    EXPECT_TRUE(stored.starred);
    EXPECT_TRUE(stored.messages.empty());
    stored.updated = Minute(9);
    stored.usage.output_tokens = 7;
    return Status::OK();
  });
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  Chat expected = chat;
  expected.title = title;
  expected.starred = true;
  expected.updated = Minute(9);
  expected.usage.output_tokens = 7;
  expected.messages.push_back(added[0]);
  EXPECT_EQ(*store.GetChat(chat.id), expected);
  EXPECT_EQ(store.Chats()[0], expected.ToSummary());

  // A file written by other means, with the messages first and indented, is
  // read and written whole.
  Json foreign = Json::object();
  foreign["messages"] = Json::array({chat.messages[0].ToJson(), chat.messages[1].ToJson()});
  foreign["id"] = chat.id;
  foreign["title"] = "fremd";
  foreign["created"] = FormatTime(chat.created);
  WriteText(dir.Sub("chats/" + chat.id + ".json"), foreign.dump(1));
  saved = store.ChangeConversationEnd(chat.id, 1, added, [](Chat& stored) {
    EXPECT_EQ(stored.title, "fremd");
    EXPECT_TRUE(stored.messages.empty());
    return Status::OK();
  });
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_EQ(store.GetChat(chat.id)->messages, (std::vector<Message>{chat.messages[0], added[0]}));
  EXPECT_EQ(store.GetChat(chat.id)->title, "fremd");
}

TEST(ChatStoreTest, ChangingTheConversationEndWritesNothingItCannotMerge) {
  TempDir dir;
  Store store(dir.path());
  const std::vector<Message> added = {testing::UserMessage("Frage")};
  auto save = [&](const std::string& id, Status outcome = Status::OK()) {
    return store.ChangeConversationEnd(id, 0, added, [&](Chat&) { return outcome; });
  };
  Result<Chat> missing = save("abcdef12");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Chat nicht gefunden");
  EXPECT_FALSE(orv::testing::Exists(dir.Sub("chats/abcdef12.json")));
  EXPECT_FALSE(save("ABCDEF12").ok());

  const std::string damaged = R"({"id":"abcdef12","title":)";
  WriteText(dir.Sub("chats/abcdef12.json"), damaged);
  EXPECT_FALSE(save("abcdef12").ok());
  EXPECT_EQ(ReadText(dir.Sub("chats/abcdef12.json")), damaged);

  Chat chat = MakeChat("bleibt", 1);
  ASSERT_TRUE(store.SaveChat(chat).ok());
  const std::string before = ReadText(dir.Sub("chats/" + chat.id + ".json"));
  EXPECT_FALSE(save(chat.id, Error("nein")).ok());
  EXPECT_EQ(ReadText(dir.Sub("chats/" + chat.id + ".json")), before);
  EXPECT_EQ(*store.GetChat(chat.id), chat);
  const auto files = std::filesystem::directory_iterator(FsPath(dir.Sub("chats")));
  EXPECT_EQ(std::distance(begin(files), end(files)), 2) << "the two chats, no temporary file";
}

TEST(ChatStoreTest, ConcurrentSavesOfOneChatLeaveOneWholeVersion) {
  TempDir dir;
  Store store(dir.path());
  Chat base = MakeChat("gleich", 1);
  std::vector<Chat> versions;
  for (int t = 0; t < 8; ++t) {
    Chat v = base;
    v.title = "Fassung " + std::to_string(t);
    v.updated = Minute(t);
    // Versions of different lengths, so a mix of two would show.
    for (int k = 0; k < t * 20; ++k) v.messages.push_back(testing::AnswerMessage(std::string(t * 7, 'x')));
    versions.push_back(v);
  }
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int round = 0; round < 25; ++round) EXPECT_TRUE(store.SaveChat(versions[t]).ok());
    });
  }
  for (std::thread& w : writers) w.join();

  Result<Chat> stored = store.GetChat(base.id);
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_NE(std::find(versions.begin(), versions.end(), *stored), versions.end());
  ASSERT_EQ(store.Chats().size(), 1u);
  EXPECT_EQ(store.Chats()[0].id, base.id);
  EXPECT_EQ(ReadText(dir.Sub("chats/" + base.id + ".json")), json::Encode(stored->ToJson()));
}

}  // namespace
}  // namespace orv::store
