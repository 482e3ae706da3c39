// The sentences the user sees about where the key is kept.
#pragma once

namespace orv::secret {

inline constexpr char kWhereFile[] =
    "In einer Datei im Datenordner (nur für dich lesbar, an diesen Rechner gebunden) – kein "
    "Schlüsselbund gefunden.";
inline constexpr char kWhereKeyring[] =
    "Im Schlüsselbund deines Linux-Kontos (GNOME Keyring/KWallet).";
inline constexpr char kWhereNoKeyring[] =
    "Ohne Schlüsselbund: in einer Datei im Datenordner (nur für dich lesbar, an diesen Rechner "
    "gebunden).";

}  // namespace orv::secret
