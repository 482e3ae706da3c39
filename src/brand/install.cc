// Installing an update in place of the running executable.
//
// The archive is downloaded to ".orvandelle-update-*" and the program taken
// out of it into ".orvandelle-new-*", both beside the executable, so that the
// final step is one move within a folder: until it, the old program is
// untouched; after it, the new one is complete. Both temporary files are
// shielded while in use, so a start that cleans up leftovers never takes
// them from an installation still running (see program_files.h).
#include <cerrno>
#include <chrono>

#include "brand/fetch.h"
#include "brand/program_files.h"
#include "brand/sha256.h"
#include "brand/test_hooks.h"
#include "brand/update.h"
#include "brand/zip.h"
#include "core/fs.h"
#include "core/native_fs.h"

namespace orv::brand {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kMaxProgram = 512ull << 20;

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = native::Write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoError("Schreiben fehlgeschlagen");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::OK();
}

// The program file out of the archive at `archive`, as a new temporary file
// in `folder`.
Result<TempFile> Extract(const std::string& archive, const std::string& folder) {
  Result<Zip> zip = Zip::FromFile(archive);
  if (!zip.ok()) return Error("Update ist kein gültiges ZIP");
  std::optional<uint64_t> entry = zip->FindAny({kArchiveProgram[0], kArchiveProgram[1]});
  if (!entry) return Error(std::string("Update enthält keine Programmdatei für ") + kSystemName);
  Result<TempFile> file = TempFile::Create(folder, ".orvandelle-new-");
  if (!file.ok()) return file.error();
  Status copied = zip->Stream(*entry, kMaxProgram,
                              [&](std::string_view piece) { return WriteAll(file->fd(), piece); });
  if (!copied.ok()) return copied.error();
  // On disk before it replaces anything: a crash must not leave an empty program.
  if (Status s = file->Sync(); !s.ok()) return s.error();
  return file;
}

}  // namespace

Status Install(std::stop_token stop, const Offer& offer, const Progress& progress) {
  return InstallAt(stop, offer, progress, ExecutablePath(/*resolve_links=*/true));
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
  if (Status s = download->Sync(); !s.ok()) return s;
  if (received != offer.size || !SameHex(sha.Hex(), offer.sha256)) {
    return Error("Download beschädigt (Prüfsumme stimmt nicht)");
  }
  KillPoint("downloaded");

  Result<TempFile> program = Extract(download->path(), folder);
  if (!program.ok()) return program.error();
  KillPoint("extracted");
  if (Status s = program->MakeExecutable(); !s.ok()) return s;
  KillPoint("executable");
  if (Status s = program->Replace(exe_path); !s.ok()) return s;
  KillPoint("replaced");
  return Status::OK();
}

}  // namespace orv::brand
