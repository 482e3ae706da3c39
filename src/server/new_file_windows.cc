#include <fcntl.h>

#include "core/native_fs.h"
#include "server/new_file.h"

namespace orv::server {

// Creating a new file never follows a link: one at the name counts as taken.
int CreateNewFile(const std::string& path) {
  return native::Open(path, O_WRONLY | O_CREAT | O_EXCL);
}

}  // namespace orv::server
