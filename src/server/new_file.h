// Creating a file that must not exist yet; one implementation file per
// system.
#pragma once

#include <string>

namespace orv::server {

// Creates `path` for writing (readable by others on Linux, mode 0644) and
// returns its descriptor for core/native_fs.h; -1 with errno EEXIST when
// something exists under that name, a link included, else -1 and errno.
int CreateNewFile(const std::string& path);

}  // namespace orv::server
