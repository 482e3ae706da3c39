#include "store/store.h"

#include <unistd.h>

#include <algorithm>

#include "core/fs.h"
#include "core/log.h"
#include "store/field_reader.h"
#include "store/layout.h"
#include "store/json_scan.h"

namespace orv::store {

namespace {

// The summary fields of a chat file, or nothing when the file is no valid
// JSON object or its fields have the wrong types. Only the five summary
// values are decoded; the rest is only checked.
std::optional<Summary> ReadSummary(std::string_view text) {
  Json fields = Json::object();
  bool broken = false;
  bool ok = ScanObject(text, [&](std::string_view raw_key, std::string_view value) {
    std::string key(raw_key);
    if (key.find('\\') != std::string::npos) {
      Result<Json> decoded = DecodeDocument("\"" + key + "\"");
      if (!decoded.ok()) {
        broken = true;
        return;
      }
      key = decoded->get<std::string>();
    }
    if (key != "id" && key != "title" && key != "project" && key != "starred" &&
        key != "updated") {
      return;
    }
    Result<Json> decoded = DecodeDocument(value);
    if (!decoded.ok()) {
      broken = true;
      return;
    }
    fields[key] = std::move(decoded).value();
  });
  if (!ok || broken) return std::nullopt;
  Result<Summary> summary = Summary::FromJson(fields);
  if (!summary.ok()) return std::nullopt;
  return std::move(summary).value();
}

}  // namespace

Store::Store(std::string data_dir) : dir_(std::move(data_dir)) {
  for (const char* sub : {kChatsDir, kProjectsDir, kFilesDir}) {
    if (Status s = fs::MakeDirs(fs::Join(dir_, sub)); !s.ok()) {
      log::Printf("Ordner „{}“ fehlt: {}", sub, s.message());
    }
  }
  BuildIndex();
}

Store::~Store() = default;

std::string Store::ChatPath(std::string_view id) const {
  return fs::Join(fs::Join(dir_, kChatsDir), std::string(id) + ".json");
}

std::string Store::ProjectPath(std::string_view id) const {
  return fs::Join(fs::Join(dir_, kProjectsDir), std::string(id) + ".json");
}

std::string Store::FilePath(std::string_view name) const {
  return fs::Join(fs::Join(dir_, kFilesDir), std::string(name));
}

void Store::BuildIndex() {
  const std::string chats = fs::Join(dir_, kChatsDir);
  std::map<std::string, Summary> index;
  for (const std::string& name : ListDir(chats)) {
    if (name.size() <= 4 || !EndsWith(name, ".json")) continue;
    Result<std::string> text = fs::ReadFile(fs::Join(chats, name));
    if (!text.ok()) continue;
    std::optional<Summary> summary = ReadSummary(*text);
    if (!summary || summary->id.empty()) continue;
    std::string id = summary->id;
    index[id] = std::move(*summary);
  }
  std::lock_guard lock(mu_);
  index_ = std::move(index);
}

std::vector<Summary> Store::Chats() const {
  std::lock_guard lock(mu_);
  std::vector<Summary> list;
  list.reserve(index_.size());
  for (const auto& [id, summary] : index_) list.push_back(summary);
  std::sort(list.begin(), list.end(),
            [](const Summary& a, const Summary& b) { return a.updated > b.updated; });
  return list;
}

Result<Chat> Store::GetChat(std::string_view id) const {
  if (!ValidID(id)) return InvalidIDError();
  Result<std::string> text = fs::ReadFile(ChatPath(id));
  if (!text.ok()) return Error::Wrap(text.error(), "Chat nicht gefunden");
  return DecodeRecord<Chat>(*text);
}

Status Store::SaveChat(const Chat& chat) {
  Status written = fs::WriteFile(ChatPath(chat.id), json::Encode(chat.ToJson()));
  if (!written.ok()) return written;
  std::lock_guard lock(mu_);
  index_[chat.id] = chat.ToSummary();
  return Status::OK();
}

Status Store::DeleteChat(std::string_view id) {
  if (!ValidID(id)) return InvalidIDError();
  {
    std::lock_guard lock(mu_);
    index_.erase(std::string(id));
  }
  Status removed;
  if (::unlink(ChatPath(id).c_str()) != 0) removed = ErrnoError("Chat konnte nicht gelöscht werden");
  StartCleanFiles();
  return removed;
}

}  // namespace orv::store
