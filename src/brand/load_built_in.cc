// The theme to use with the pack built into the program, if any.
#include "brand/company.h"
#include "server/embedded.h"

namespace orv::brand {

Theme Load(const std::string& data_dir) {
  std::optional<std::string_view> built_in;
  if (const server::EmbeddedFile* pack = server::FindEmbedded("company/theme.zip")) {
    built_in = pack->data;
  }
  return Load(BuiltInEdition(), data_dir, built_in);
}

}  // namespace orv::brand
