// A downloads folder of the test's own: while a ScopedDownloads lives, the
// user's downloads folder as the program finds it is "Downloads" in a given
// folder. One implementation file per system.
#pragma once

#include <memory>
#include <string>

namespace orv::testing {

class ScopedDownloads {
 public:
  // `home` is a folder of the test's own; the downloads folder need not exist.
  // Failures are reported to GoogleTest.
  explicit ScopedDownloads(const std::string& home);
  ~ScopedDownloads();
  ScopedDownloads(const ScopedDownloads&) = delete;
  ScopedDownloads& operator=(const ScopedDownloads&) = delete;

  // `home` + "/Downloads"
  const std::string& path() const { return path_; }

 private:
  struct Redirect;  // what the system's way of moving it needs

  std::string path_;
  std::unique_ptr<Redirect> redirect_;
};

}  // namespace orv::testing
