// Key storage on Linux: the keyring when one answers, else key.bin.
#include "secret/system_store.h"

#include "core/log.h"
#include "secret/errors.h"
#include "secret/key_file.h"
#include "secret/keyring_probe.h"
#include "secret/secret_service.h"

namespace orv::secret {
namespace {

constexpr char kWhereFile[] =
    "In einer Datei im Datenordner (nur für dich lesbar, an diesen Rechner gebunden) – kein "
    "Schlüsselbund gefunden.";
constexpr char kWhereKeyring[] = "Im Schlüsselbund deines Linux-Kontos (GNOME Keyring/KWallet).";
constexpr char kWhereNoKeyring[] =
    "Ohne Schlüsselbund: in einer Datei im Datenordner (nur für dich lesbar, an diesen Rechner "
    "gebunden).";

}  // namespace

// key.bin takes precedence over the keyring.
Result<std::string> LoadStored(const std::string& datadir) {
  if (KeyFileExists(datadir)) return FileLoad(datadir, MachineKey());
  if (UseKeyring()) return SsLoad(datadir);
  return NoKeyError();
}

Status SaveStored(const std::string& datadir, std::string_view key) {
  if (UseKeyring()) {
    Status stored = SsSave(datadir, key);
    if (stored.ok()) {
      // An old key.bin left behind would shadow the new key at the next load,
      // so when it cannot go, it gets the new key too.
      Status removed = FileRemove(datadir);
      if (removed.ok()) return Status::OK();
      log::Printf("Schlüssel: {}", removed.message());
    } else {
      log::Printf("Schlüssel: Schlüsselbund nicht nutzbar, Datei wird verwendet: {}",
                  stored.message());
    }
  }
  return FileSave(datadir, key, MachineKey());
}

// Removes what can be removed; a key left in a locked keyring is reported,
// since it would be back after the next unlock.
Status RemoveStored(const std::string& datadir) {
  Status ring = UseKeyring() ? SsRemove(datadir) : Status::OK();
  Status file = FileRemove(datadir);
  return ring.ok() ? file : ring;
}

std::string WhereStored(const std::string& datadir) {
  if (KeyFileExists(datadir)) return kWhereFile;
  if (UseKeyring()) return kWhereKeyring;
  return kWhereNoKeyring;
}

}  // namespace orv::secret
