#include <algorithm>

#include "core/fs.h"
#include "core/native_fs.h"
#include "store/field_reader.h"
#include "store/layout.h"
#include "store/store.h"

namespace orv::store {

std::vector<Project> Store::Projects() const {
  std::vector<Project> list;
  // Only "<id>.json" names are projects; temporary, foreign and damaged files
  // fail to load and are left out.
  for (const std::string& name : ListDir(fs::Join(dir_, kProjectsDir))) {
    if (!EndsWith(name, ".json")) continue;
    Result<Project> project = GetProject(std::string_view(name).substr(0, name.size() - 5));
    if (project.ok()) list.push_back(std::move(project).value());
  }
  std::sort(list.begin(), list.end(),
            [](const Project& a, const Project& b) { return a.updated > b.updated; });
  return list;
}

Result<Project> Store::GetProject(std::string_view id) const {
  if (!ValidID(id)) return InvalidIDError();
  Result<std::string> text = fs::ReadFile(ProjectPath(id));
  if (!text.ok()) return Error::Wrap(text.error(), "Projekt nicht gefunden");
  return DecodeRecord<Project>(*text);
}

Status Store::SaveProject(const Project& project) {
  if (!ValidID(project.id)) return InvalidIDError();
  return fs::WriteFile(ProjectPath(project.id), json::Encode(project.ToJson(), json::Style::kIndented));
}

Status Store::DeleteProject(std::string_view id) {
  if (!ValidID(id)) return InvalidIDError();
  for (const Summary& summary : Chats()) {
    if (summary.project != id) continue;
    // A chat that cannot be saved keeps its project.
    (void)UpdateChat(summary.id, [&](Chat& chat) {
      if (chat.project == id) chat.project.clear();
      return Status::OK();
    });
  }
  Status removed;
  if (native::Remove(ProjectPath(id)) != 0) {
    removed = ErrnoError("Projekt konnte nicht gelöscht werden");
  }
  StartCleanFiles();
  return removed;
}

}  // namespace orv::store
