// Installing an update in place of the running executable.
//
// The archive is downloaded to ".orvandelle-update-*" and the program taken
// out of it into ".orvandelle-new-*", both beside the executable, so that the
// final step is one move within a folder: until it, the old program is
// untouched; after it, the new one is complete. Both temporary files are
// shielded while in use, so a start that cleans up leftovers never takes
// them from an installation still running (see program_files.h).
#include <chrono>

#include "brand/extract.h"
#include "brand/fetch.h"
#include "brand/program_files.h"
#include "brand/sha256.h"
#include "brand/test_hooks.h"
#include "brand/update.h"
#include "core/fs.h"

namespace orv::brand {

using namespace std::chrono_literals;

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
        if (Status s = download->Write(chunk); !s.ok()) return s;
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

  Result<TempFile> program = ExtractProgram(download->path(), folder);
  if (!program.ok()) return program.error();
  KillPoint("extracted");
  if (Status s = program->MakeExecutable(); !s.ok()) return s;
  KillPoint("executable");
  if (Status s = program->Replace(exe_path); !s.ok()) return s;
  KillPoint("replaced");
  return Status::OK();
}

}  // namespace orv::brand
