// key.bin on Linux: the key encrypted with AES-256-GCM under a key bound to
// this machine. Layout: 12-byte random nonce, ciphertext (as long as the key
// text), 16-byte authentication tag; no additional data.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "secret/key_path.h"

namespace orv::secret {

// SHA-256 over a fixed salt followed by the content of `machine_id_path`
// with surrounding white space removed (an unreadable file counts as empty).
// A file written under one machine key cannot be read under another.
std::string MachineKey(const std::string& machine_id_path = "/etc/machine-id");

// The key text stored in key.bin. A missing, truncated or damaged file, or
// one written under another machine key, gives NoKeyError(); other read
// failures are returned wrapped.
Result<std::string> FileLoad(const std::string& datadir, std::string_view machine_key);

// Writes `key` to key.bin (0600), creating `datadir` and its parents (0700).
Status FileSave(const std::string& datadir, std::string_view key, std::string_view machine_key);

}  // namespace orv::secret
