// Whether the desktop keyring can be used right now.
#pragma once

namespace orv::secret {

// False when ORVANDELLE_NO_KEYRING is set to a non-empty value. Otherwise a
// probe on a thread of its own opens a Secret Service session and closes it
// again; true only if that succeeded within 2 seconds. A probe still running
// then is stopped and its answer discarded. Nothing is cached: every call
// probes anew.
bool UseKeyring();

}  // namespace orv::secret
