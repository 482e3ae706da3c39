// A writer process killed while it saves: fork(2) makes one that shares the
// test's code.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "store/store.h"
#include "support/temp_dir.h"
#include "test_chats.h"

namespace orv::store {
namespace {

using orv::testing::ReadText;
using orv::testing::TempDir;
using testing::MakeChat;
using testing::Minute;

// A writer process killed at random moments while it saves two versions in
// turn: the file always holds one of them whole, and over the runs both show
// up. Temporary files it leaves behind do not disturb the next start.
TEST(ChatStoreTest, AKilledWriterLeavesTheOldOrTheNewFile) {
  TempDir dir;
  Chat old_version = MakeChat("alt", 1);
  Chat new_version = old_version;
  new_version.title = "neu";
  new_version.updated = Minute(2);
  for (int k = 0; k < 200; ++k) new_version.messages.push_back(testing::AnswerMessage("Zeile " + std::to_string(k)));
  const std::string path = dir.Sub("chats/" + old_version.id + ".json");
  const std::string old_text = json::Encode(old_version.ToJson());
  const std::string new_text = json::Encode(new_version.ToJson());
  {
    Store store(dir.path());
    ASSERT_TRUE(store.SaveChat(old_version).ok());
  }

  std::mt19937 random(42);
  std::set<std::string> seen;
  for (int run = 0; run < 200 && seen.size() < 2; ++run) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Store store(dir.path());
      (void)store.SaveChat(new_version);
      (void)!::write(ready[1], "x", 1);
      for (int i = 0;; ++i) (void)store.SaveChat(i % 2 == 0 ? old_version : new_version);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::usleep(std::uniform_int_distribution<int>(0, 2000)(random));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::string text = ReadText(path);
    ASSERT_TRUE(text == old_text || text == new_text) << "run " << run << ": " << text.size() << " bytes";
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 2u);

  Store reopened(dir.path());
  ASSERT_EQ(reopened.Chats().size(), 1u);
  EXPECT_TRUE(reopened.GetChat(old_version.id).ok());
}

}  // namespace
}  // namespace orv::store
