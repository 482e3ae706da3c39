#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "core/fs.h"
#include "core/log.h"
#include "store/classify.h"
#include "store/field_reader.h"
#include "store/layout.h"
#include "store/store.h"

namespace orv::store {

namespace {

constexpr size_t kMaxUpload = 30u << 20;  // 31,457,280 bytes
// An unreferenced attachment younger than this may be waiting in a composer
// or between its upload and being added to a project.
constexpr auto kUnreferencedAge = std::chrono::hours(24);

}  // namespace

Result<FileRef> Store::AddFile(std::string_view name, std::string_view content) {
  if (content.size() > kMaxUpload) {
    return Error("Datei ist größer als 30 MB", ErrorCode::kInvalid);
  }
  FileRef ref;
  ref.name = BaseName(name);
  ref.id = NewID();
  ref.size = static_cast<int64_t>(content.size());
  Result<Classified> stored = Classify(ref.name, content);
  if (!stored.ok()) return stored.error();
  ref.kind = stored->kind;
  ref.mime = stored->mime;
  if (Status s = fs::WriteFile(FilePath(ref.id), stored->content); !s.ok()) return s.error();
  if (Status s = fs::WriteFile(FilePath(ref.id + ".json"), json::Encode(ref.ToJson())); !s.ok()) {
    log::Printf("Beschreibung der Datei {} nicht geschrieben: {}", ref.id, s.message());
  }
  return ref;
}

Result<StoredFile> Store::GetFile(std::string_view id) const {
  if (!ValidID(id)) return InvalidIDError();
  std::string path = FilePath(id);
  Result<std::string> description = fs::ReadFile(path + ".json");
  if (!description.ok()) return Error::Wrap(description.error(), "Datei nicht gefunden");
  StoredFile file;
  // A damaged description leaves the fields empty.
  if (Result<FileRef> ref = DecodeRecord<FileRef>(*description); ref.ok()) {
    file.ref = std::move(ref).value();
  }
  Result<std::string> content = fs::ReadFile(path);
  if (!content.ok()) return content.error();
  file.content = std::move(content).value();
  return file;
}

void Store::CleanFiles(std::stop_token stop) {
  std::set<std::string> referenced;
  for (const Summary& summary : Chats()) {
    if (stop.stop_requested()) return;
    Result<Chat> chat = GetChat(summary.id);
    if (!chat.ok()) continue;
    for (const Message& m : chat->messages) {
      for (const FileRef& f : m.files) referenced.insert(f.id);
    }
  }
  for (const Project& project : Projects()) {
    for (const FileRef& f : project.files) referenced.insert(f.id);
  }

  const auto limit = Clock::now() - kUnreferencedAge;
  for (const std::string& name : ListDir(fs::Join(dir_, kFilesDir))) {
    if (stop.stop_requested()) return;
    std::string_view id = name;
    if (EndsWith(id, ".json")) id.remove_suffix(5);
    // Names that are not identifiers (temporary files, anything foreign)
    // are not the store's to remove.
    if (!ValidID(id) || referenced.count(std::string(id)) > 0) continue;
    std::string path = FilePath(name);
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) continue;
    Time modified = Clock::from_time_t(st.st_mtim.tv_sec) +
                    std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    if (modified < limit) ::unlink(path.c_str());
  }
}

void Store::StartCleanFiles() {
  std::lock_guard lock(clean_mu_);
  clean_pending_ = true;
  if (!clean_thread_.joinable()) {
    clean_thread_ = std::jthread([this](std::stop_token stop) { CleanLoop(stop); });
  }
  clean_cv_.notify_one();
}

void Store::CleanLoop(std::stop_token stop) {
  std::unique_lock lock(clean_mu_);
  while (clean_cv_.wait(lock, stop, [this] { return clean_pending_; })) {
    clean_pending_ = false;
    lock.unlock();
    CleanFiles(stop);
    lock.lock();
  }
}

}  // namespace orv::store
