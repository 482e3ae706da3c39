#include "store/layout.h"

#include "core/native_fs.h"

namespace orv::store {

Result<std::vector<std::string>> ReadDir(const std::string& dir) {
  std::vector<std::string> names;
  if (native::ListDir(dir, &names) != 0) return ErrnoError("Ordner „" + dir + "“ nicht lesbar");
  return names;
}

std::vector<std::string> ListDir(const std::string& dir) {
  Result<std::vector<std::string>> names = ReadDir(dir);
  return names.ok() ? std::move(names).value() : std::vector<std::string>();
}

}  // namespace orv::store
