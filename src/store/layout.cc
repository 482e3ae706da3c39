#include "store/layout.h"

#include <dirent.h>

#include <cerrno>

namespace orv::store {

Result<std::vector<std::string>> ReadDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return ErrnoError("Ordner „" + dir + "“ nicht lesbar");
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) {
    Error e = ErrnoError("Ordner „" + dir + "“ nicht lesbar");
    ::closedir(d);
    return e;
  }
  ::closedir(d);
  return names;
}

std::vector<std::string> ListDir(const std::string& dir) {
  Result<std::vector<std::string>> names = ReadDir(dir);
  return names.ok() ? std::move(names).value() : std::vector<std::string>();
}

}  // namespace orv::store
