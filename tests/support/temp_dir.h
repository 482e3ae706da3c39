// A fresh folder under the system's temporary folder, removed with its
// content when the object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orv::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string Sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A UTF-8 path as the standard library's path (which would read a plain
// string in the system's code page on Windows).
std::filesystem::path FsPath(const std::string& utf8);

// Writes `content` to `path`, creating missing folders; fails the test on error.
void WriteText(const std::string& path, const std::string& content);
// The content of `path`, or "" when it cannot be read.
std::string ReadText(const std::string& path);
bool Exists(const std::string& path);
// The names in the folder `dir`, sorted; none when it cannot be read.
std::vector<std::string> ListNames(const std::string& dir);

}  // namespace orv::testing
