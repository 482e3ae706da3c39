// Storage of the one secret the program keeps: the user's Anthropic API key.
//
// The key lives outside the settings file. On Linux it goes into the desktop
// keyring through the freedesktop Secret Service, one item per data folder,
// or, where no keyring answers, into "key.bin" in the data folder, encrypted
// with a key bound to this machine; setting ORVANDELLE_NO_KEYRING to a
// non-empty value keeps the keyring out of play. On Windows it goes into
// "key.bin", protected by the system for the user's account (DPAPI). Every
// call looks at the file system, the environment and the keyring afresh;
// nothing is cached.
//
// On Linux each call may wait up to 2 seconds for a keyring that does not
// answer, so callers should not hold locks across them. All functions are
// safe to call from several threads at once.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace orv::secret {

// The stored key, trimmed of surrounding white space. Fails with
// "kein API-Schlüssel gespeichert" (code kNotFound) when no key is stored or
// the stored one is blank or unreadable here (another machine or account),
// and on Linux with "Schlüsselbund gesperrt" when the keyring holds the key
// but cannot be unlocked without asking the user. key.bin, when present,
// takes precedence over the keyring.
Result<std::string> Load(const std::string& datadir);

// Stores `key` after trimming it: on Linux in the keyring when one is usable
// (removing key.bin), else in key.bin. A blank key removes the stored key
// from keyring and file and succeeds.
Status Save(const std::string& datadir, std::string_view key);

// A German sentence for the user that says where a key is or would be kept
// for this data folder; it does not say whether a key exists.
std::string Where(const std::string& datadir);

}  // namespace orv::secret
