// Projects on disk, and what deleting one does to its chats.
#include <gtest/gtest.h>

#include "store/store.h"
#include "support/temp_dir.h"
#include "test_chats.h"

namespace orv::store {
namespace {

using orv::testing::ReadText;
using orv::testing::TempDir;
using orv::testing::WriteText;
using testing::MakeChat;
using testing::Minute;

Project MakeProject(const std::string& name, int minute) {
  Project p;
  p.id = NewID();
  p.name = name;
  p.created = Minute(0);
  p.updated = Minute(minute);
  return p;
}

TEST(ProjectsTest, SavesIndentedAndListsValidProjectsNewestFirst) {
  TempDir dir;
  Store store(dir.path());
  Project older = MakeProject("Alt", 1), newer = MakeProject("Neu", 2);
  newer.files = {FileRef{"abcdef12", "a.txt", "text/plain", 1, "text"}};
  ASSERT_TRUE(store.SaveProject(older).ok());
  ASSERT_TRUE(store.SaveProject(newer).ok());
  EXPECT_EQ(ReadText(dir.Sub("projects/" + older.id + ".json")),
            json::Encode(older.ToJson(), json::Style::kIndented));
  WriteText(dir.Sub("projects/.tmp-123456"), json::Encode(older.ToJson()));
  WriteText(dir.Sub("projects/abcdef12.json"), R"({"id":"abcdef12","name":)");
  WriteText(dir.Sub("projects/Fremd.json"), json::Encode(older.ToJson()));
  WriteText(dir.Sub("projects/liesmich.txt"), "x");

  std::vector<Project> list = store.Projects();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], newer);
  EXPECT_EQ(list[1], older);
}

TEST(ProjectsTest, LoadingFillsAMissingFileList) {
  TempDir dir;
  Store store(dir.path());
  WriteText(dir.Sub("projects/abcdef12.json"), R"({"id":"abcdef12","name":"x","files":null})");
  Result<Project> p = store.GetProject("abcdef12");
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p->files.empty());
  EXPECT_NE(json::Encode(p->ToJson()).find(R"("files":[])"), std::string::npos);

  EXPECT_EQ(store.GetProject("ABCDEF12").error().message(), "ungültige Kennung");
  EXPECT_EQ(store.GetProject("abcdef13").error().message(), "Projekt nicht gefunden");
}

TEST(ProjectsTest, DeletingKeepsTheChatsWithoutProject) {
  TempDir dir;
  Store store(dir.path());
  Project project = MakeProject("Umzug", 1);
  ASSERT_TRUE(store.SaveProject(project).ok());
  std::vector<Chat> chats = {MakeChat("a", 3), MakeChat("b", 2), MakeChat("c", 1)};
  chats[0].project = chats[2].project = project.id;
  chats[1].project = "0000000000";
  for (const Chat& c : chats) ASSERT_TRUE(store.SaveChat(c).ok());
  const std::vector<Summary> before = store.Chats();

  ASSERT_TRUE(store.DeleteProject(project.id).ok());
  EXPECT_EQ(store.GetProject(project.id).error().message(), "Projekt nicht gefunden");
  std::vector<Summary> after = store.Chats();
  ASSERT_EQ(after.size(), 3u);
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].updated, before[i].updated);
  }
  EXPECT_EQ(after[0].project, "");
  EXPECT_EQ(after[1].project, "0000000000");
  EXPECT_EQ(store.GetChat(chats[2].id)->project, "");

  EXPECT_FALSE(store.DeleteProject(project.id).ok()) << "the file is already gone";
  EXPECT_EQ(store.DeleteProject("zz").message(), "ungültige Kennung");
}

}  // namespace
}  // namespace orv::store
