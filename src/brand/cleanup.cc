// Clearing what earlier updates left beside the executable: moved-aside old
// programs (".old-" copies) and the temporary files of an installation that
// was killed. Files another installation still uses stay.
#include "brand/program_files.h"
#include "brand/update.h"
#include "core/fs.h"
#include "core/native_fs.h"

namespace orv::brand {
namespace {

bool IsLeftover(std::string_view name, std::string_view old_prefix) {
  return name.starts_with(old_prefix) || name.starts_with(".orvandelle-update-") ||
         name.starts_with(".orvandelle-new-");
}

// The last part of `path`.
std::string FileName(const std::string& path) {
  size_t start = path.size();
  while (start > 0 && !native::IsSeparator(path[start - 1])) --start;
  return path.substr(start);
}

}  // namespace

void CleanupOld() {
  std::string exe = ExecutablePath(/*resolve_links=*/false);
  if (!exe.empty()) CleanupOldAt(exe);
}

void CleanupOldAt(const std::string& exe_path) {
  std::string folder = fs::Dir(exe_path);
  std::string old_prefix = FileName(exe_path) + ".old-";
  std::vector<std::string> names;
  native::ListDir(folder, &names);
  for (const std::string& name : names) {
    if (IsLeftover(name, old_prefix)) RemoveUnlessInUse(fs::Join(folder, name));
  }
}

}  // namespace orv::brand
