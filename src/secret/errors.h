// The two failures of key storage that callers and the interface tell apart.
#pragma once

#include "core/error.h"

namespace orv::secret {

// No key is stored, or the stored one cannot be read on this machine.
inline Error NoKeyError() { return Error("kein API-Schlüssel gespeichert", ErrorCode::kNotFound); }

// The keyring holds the key but would have to ask the user to unlock it.
inline Error LockedError() { return Error("Schlüsselbund gesperrt"); }

}  // namespace orv::secret
