// A writer process killed while it saves: killed_writer_windows.exe beside
// this program, ended by TerminateProcess.
#include <windows.h>

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/json.h"
#include "core/wide.h"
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

std::wstring WriterPath() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"killed_writer_windows.exe";
}

// The same runs as on Linux, fewer of them: a process start costs more.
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
  WriteText(dir.Sub("old.json"), old_text);
  WriteText(dir.Sub("new.json"), new_text);

  std::wstring command = L"\"" + WriterPath() + L"\"";
  const std::wstring folder = Wide(dir.path());
  std::mt19937 random(42);
  std::set<std::string> seen;
  for (int run = 0; run < 20 && seen.size() < 2; ++run) {
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE ready_read, ready_write;
    ASSERT_TRUE(CreatePipe(&ready_read, &ready_write, &inheritable, 0));
    SetHandleInformation(ready_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = ready_write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               folder.c_str(), &startup, &child));
    CloseHandle(ready_write);
    char byte;
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(ready_read, &byte, 1, &got, nullptr) && got == 1) << "run " << run;
    CloseHandle(ready_read);
    Sleep(std::uniform_int_distribution<DWORD>(0, 20)(random));
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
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
