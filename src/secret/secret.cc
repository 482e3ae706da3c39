#include "secret/secret.h"

#include "core/text.h"
#include "secret/errors.h"
#include "secret/system_store.h"

namespace orv::secret {

Result<std::string> Load(const std::string& datadir) {
  Result<std::string> stored = LoadStored(datadir);
  if (!stored.ok()) return stored;
  std::string key = TrimSpace(*stored);
  if (key.empty()) return NoKeyError();
  return key;
}

Status Save(const std::string& datadir, std::string_view key) {
  std::string trimmed = TrimSpace(key);
  if (trimmed.empty()) return RemoveStored(datadir);
  return SaveStored(datadir, trimmed);
}

std::string Where(const std::string& datadir) { return WhereStored(datadir); }

}  // namespace orv::secret
