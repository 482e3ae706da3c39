// The sentences the user sees about where the key is kept.
#pragma once

#include "support/platform.h"

namespace orv::secret {

inline constexpr char kWhereFile[] =
    "In einer Datei im Datenordner (nur für dich lesbar, an diesen Rechner gebunden) – kein "
    "Schlüsselbund gefunden.";
inline constexpr char kWhereKeyring[] =
    "Im Schlüsselbund deines Linux-Kontos (GNOME Keyring/KWallet).";
inline constexpr char kWhereNoKeyring[] =
    "Ohne Schlüsselbund: in einer Datei im Datenordner (nur für dich lesbar, an diesen Rechner "
    "gebunden).";
inline constexpr char kWhereWindows[] =
    "Verschlüsselt mit dem Windows-Konto (DPAPI) im Datenordner. Auf einem anderen PC fragt "
    "Orvandelle den Schlüssel neu ab.";

// Without a keyring: before a key is saved, and once key.bin holds one.
inline constexpr const char* kWhereUnsaved = testing::kWindows ? kWhereWindows : kWhereNoKeyring;
inline constexpr const char* kWhereSaved = testing::kWindows ? kWhereWindows : kWhereFile;

}  // namespace orv::secret
