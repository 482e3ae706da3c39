// The writer that the Windows killed-writer test ends at random moments: in
// the store of its working folder, it saves the chats "old.json" and
// "new.json" of that folder in turn, for ever, and writes one byte to its
// standard output once the first save is done.
#include <cstdio>

#include "core/fs.h"
#include "core/json.h"
#include "store/store.h"

namespace {

orv::store::Chat Load(const std::string& path) {
  orv::Result<std::string> text = orv::fs::ReadFile(path);
  orv::Result<orv::Json> json = text.ok() ? orv::json::DecodeWhole(*text) : text.error();
  orv::Result<orv::store::Chat> chat = json.ok() ? orv::store::Chat::FromJson(*json) : json.error();
  if (!chat.ok()) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), chat.error().message().c_str());
    std::exit(2);
  }
  return *chat;
}

}  // namespace

int main() {
  const orv::store::Chat versions[] = {Load("old.json"), Load("new.json")};
  orv::store::Store store(".");
  (void)store.SaveChat(versions[1]);
  std::fputc('x', stdout);
  std::fflush(stdout);
  for (int i = 0;; ++i) (void)store.SaveChat(versions[i % 2]);
}
