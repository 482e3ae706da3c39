// Choosing the theme: the built-in pack or the downloaded one, whichever is newer.
#include "brand/company.h"
#include "core/fs.h"

namespace orv::brand {

Theme Load(const Edition& edition, const std::string& data_dir,
           std::optional<std::string_view> built_in_pack) {
  if (!edition.IsCompany()) return DefaultTheme();
  std::optional<Theme> built_in, downloaded;
  if (built_in_pack) {
    if (Result<Theme> t = ParsePack(*built_in_pack, edition.company_id); t.ok()) {
      built_in = std::move(*t);
    }
  }
  if (Result<std::string> bytes = fs::ReadFile(fs::Join(data_dir, "theme.zip")); bytes.ok()) {
    if (Result<Theme> t = ParsePack(*bytes, edition.company_id); t.ok()) {
      downloaded = std::move(*t);
    }
  }
  if (downloaded && (!built_in || built_in->version < downloaded->version)) return *downloaded;
  if (built_in) return *built_in;
  return DefaultTheme();
}

}  // namespace orv::brand
