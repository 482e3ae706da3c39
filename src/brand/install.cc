// Installing an update in place of the running executable.
//
// The archive is downloaded to ".orvandelle-update-*" and the program taken
// out of it into ".orvandelle-new-*", both beside the executable, so that the
// final step is one rename within a folder: until it, the old program is
// untouched; after it, the new one is complete. Both temporary files are
// locked while in use, so a start that cleans up leftovers never takes them
// from an installation still running (see cleanup.cc).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "brand/fetch.h"
#include "brand/sha256.h"
#include "brand/test_hooks.h"
#include "brand/update.h"
#include "brand/zip.h"
#include "core/fs.h"

namespace orv::brand {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kMaxProgram = 512ull << 20;

#ifdef _WIN32
constexpr char kSystem[] = "windows";
#define ORV_PROGRAM_NAMES "Orvandelle/Orvandelle.exe", "Silvarune/Silvarune.exe"
#else
constexpr char kSystem[] = "linux";
#define ORV_PROGRAM_NAMES "Orvandelle/Orvandelle", "Silvarune/Silvarune"
#endif

// A new file "<folder>/<prefix>XXXXXX", locked, removed again unless kept.
class TempFile {
 public:
  static Result<TempFile> Create(const std::string& folder, const char* prefix) {
    std::string path = fs::Join(folder, std::string(prefix) + "XXXXXX");
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return ErrnoError("Datei kann nicht angelegt werden");
    ::flock(fd, LOCK_EX);
    return TempFile(path, fd);
  }
  TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) { o.fd_ = -1; }
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
  }

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  // The file now lives on under another name: do not remove it.
  void Keep() { kept_ = true; }

 private:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
  bool kept_ = false;
};

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoError("Schreiben fehlgeschlagen");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::OK();
}

// The program file out of the archive at `archive`, as a new locked
// temporary file in `folder`.
Result<TempFile> Extract(const std::string& archive, const std::string& folder) {
  Result<Zip> zip = Zip::FromFile(archive);
  if (!zip.ok()) return Error("Update ist kein gültiges ZIP");
  std::optional<uint64_t> entry = zip->FindAny({ORV_PROGRAM_NAMES});
  if (!entry) return Error(std::string("Update enthält keine Programmdatei für ") + kSystem);
  Result<TempFile> file = TempFile::Create(folder, ".orvandelle-new-");
  if (!file.ok()) return file.error();
  if (Status s = zip->Copy(*entry, file->fd(), kMaxProgram); !s.ok()) return s.error();
  // On disk before it replaces anything: a crash must not leave an empty program.
  if (::fsync(file->fd()) != 0) return ErrnoError("Schreiben fehlgeschlagen");
  return file;
}

std::string ExecutablePath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<size_t>(n));
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    path = resolved;
    std::free(resolved);
  }
  return path;
}

}  // namespace

Status Install(std::stop_token stop, const Offer& offer, const Progress& progress) {
  return InstallAt(stop, offer, progress, ExecutablePath());
}

Status InstallAt(std::stop_token stop, const Offer& offer, const Progress& progress,
                 const std::string& exe_path) {
  std::string folder = fs::Dir(exe_path);
  Result<TempFile> download = TempFile::Create(folder, ".orvandelle-update-");
  if (!download.ok()) return Error::Wrap(download.error(), "Programmordner nicht beschreibbar: {}");

  Sha256 sha;
  int64_t received = 0;
  Result<Answer> answer =
      Get(stop, Client{1800s}, offer.url, {}, [&](std::string_view chunk) -> Status {
        if (Status s = WriteAll(download->fd(), chunk); !s.ok()) return s;
        sha.Add(chunk);
        received += static_cast<int64_t>(chunk.size());
        if (progress) progress(received, offer.size);
        return Status::OK();
      });
  if (!answer.ok()) return answer.error();
  if (answer->status != 200) return Error("Download: " + answer->status_line);
  if (::fsync(download->fd()) != 0) return ErrnoError("Schreiben fehlgeschlagen");
  if (received != offer.size || !SameHex(sha.Hex(), offer.sha256)) {
    return Error("Download beschädigt (Prüfsumme stimmt nicht)");
  }
  KillPoint("downloaded");

  Result<TempFile> program = Extract(download->path(), folder);
  if (!program.ok()) return program.error();
  KillPoint("extracted");
  if (::fchmod(program->fd(), 0755) != 0) return ErrnoError("Rechte nicht setzbar");
  KillPoint("executable");
  // The running process keeps its open file; the new version runs next time.
  if (std::rename(program->path().c_str(), exe_path.c_str()) != 0) {
    return ErrnoError("Programm kann nicht ersetzt werden");
  }
  program->Keep();
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  KillPoint("replaced");
  return Status::OK();
}

}  // namespace orv::brand
