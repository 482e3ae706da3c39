#include "secret/key_path.h"

#include <cerrno>

#include "core/fs.h"
#include "core/native_fs.h"

namespace orv::secret {

std::string KeyFilePath(const std::string& datadir) { return fs::Join(datadir, "key.bin"); }

bool KeyFileExists(const std::string& datadir) {
  native::PathKind kind = native::Kind(KeyFilePath(datadir));
  return kind == native::PathKind::kOther || kind == native::PathKind::kFolder;
}

Status FileRemove(const std::string& datadir) {
  std::string path = KeyFilePath(datadir);
  if (native::Remove(path) != 0 && errno != ENOENT) {
    return Error::Wrap(ErrnoError("unlink " + path), "„key.bin“ konnte nicht gelöscht werden: {}");
  }
  return Status::OK();
}

}  // namespace orv::secret
