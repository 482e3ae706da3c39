#include "support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/random.h"

namespace orv::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // The system's temporary folder (TMPDIR on Linux), with forward slashes
  // on both systems as the tests join paths with "/".
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) std::abort();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path dir = base / ("orv-test-" + RandomHex(6));
    if (fs::create_directory(dir, ec)) {
      fs::permissions(dir, fs::perms::owner_all, ec);
      std::u8string name = dir.generic_u8string();
      path_.assign(name.begin(), name.end());
      return;
    }
  }
  std::abort();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only folders removable again.
  for (auto it = fs::recursive_directory_iterator(FsPath(path_), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, ec);
  }
  fs::remove_all(FsPath(path_), ec);
}

fs::path FsPath(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

void WriteText(const std::string& path, const std::string& content) {
  fs::create_directories(FsPath(path).parent_path());
  std::ofstream out(FsPath(path), std::ios::binary);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(FsPath(path), ec);
}

std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(FsPath(dir), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::u8string name = it->path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace orv::testing
