// Key storage on Windows: key.bin, protected for the user's account. There is
// no keyring.
#include "secret/system_store.h"

#include <optional>

#include "core/fs.h"
#include "secret/dpapi.h"
#include "secret/errors.h"
#include "secret/key_path.h"

namespace orv::secret {

Result<std::string> LoadStored(const std::string& datadir) {
  Result<std::string> blob = fs::ReadFile(KeyFilePath(datadir));
  if (!blob.ok()) {
    if (blob.error().code() == ErrorCode::kNotFound) return NoKeyError();
    return Error::Wrap(blob.error(), "„key.bin“ konnte nicht gelesen werden: {}");
  }
  // Another account's or computer's file reads as no key: the user enters
  // it again, and the next save replaces the file.
  std::optional<std::string> key = Unprotect(*blob);
  if (!key) return NoKeyError();
  return std::move(*key);
}

Status SaveStored(const std::string& datadir, std::string_view key) {
  Result<std::string> blob = Protect(key);
  if (!blob.ok()) return blob.error();
  Status written = fs::WriteFile(KeyFilePath(datadir), *blob);
  if (!written.ok()) {
    return Error::Wrap(written.error(), "„key.bin“ konnte nicht geschrieben werden: {}");
  }
  return Status::OK();
}

Status RemoveStored(const std::string& datadir) { return FileRemove(datadir); }

std::string WhereStored(const std::string&) {
  return "Verschlüsselt mit dem Windows-Konto (DPAPI) im Datenordner. Auf einem anderen PC fragt "
         "Orvandelle den Schlüssel neu ab.";
}

}  // namespace orv::secret
