#include "brand/extract.h"

#include "brand/zip.h"

namespace orv::brand {
namespace {

constexpr uint64_t kMaxProgram = 512ull << 20;

}  // namespace

Result<TempFile> ExtractProgram(const std::string& archive, const std::string& folder) {
  Result<Zip> zip = Zip::FromFile(archive);
  if (!zip.ok()) return Error("Update ist kein gültiges ZIP");
  std::optional<uint64_t> entry = zip->FindAny({kArchiveProgram[0], kArchiveProgram[1]});
  if (!entry) return Error(std::string("Update enthält keine Programmdatei für ") + kSystemName);
  Result<TempFile> file = TempFile::Create(folder, ".orvandelle-new-");
  if (!file.ok()) return file.error();
  Status copied = zip->Stream(*entry, kMaxProgram,
                              [&](std::string_view piece) { return file->Write(piece); });
  if (!copied.ok()) return copied.error();
  // On disk before it replaces anything: a crash must not leave an empty program.
  if (Status s = file->Sync(); !s.ok()) return s.error();
  return file;
}

}  // namespace orv::brand
