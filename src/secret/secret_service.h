// The key's item in the freedesktop Secret Service ("org.freedesktop.secrets"
// on the session bus), reached through sd-bus.
//
// One item per data folder in the default collection, labelled
// "Orvandelle – Anthropic-API-Schlüssel" and found by the attributes
// application = "Orvandelle" and datadir = the folder's absolute path.
// Secrets travel through a "plain" session. Every operation opens its own bus
// connection and closes it at the end; no prompt is ever shown to the user.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "secret/libsystemd.h"

namespace orv::secret {

// Closes without flushing: every call has its reply by then, and a flush
// would wait for a bus that never finished connecting.
struct BusClose {
  const SdBus* api = nullptr;
  void operator()(sd_bus* bus) const { api->close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusClose>;

// An open Secret Service session; it ends when its connection closes.
struct Session {
  BusPtr bus;
  std::string path;  // the session's object path
};

// Connects to the session bus and opens a "plain" session. Gives up with a
// kCancelled error as soon as `stop` is requested.
Result<Session> OpenSession(std::stop_token stop = {});

// The secret of the data folder's item (unlocking it when needed), or
// NoKeyError() when there is none.
Result<std::string> SsLoad(const std::string& datadir);

// Creates or replaces the data folder's item with `key`.
Status SsSave(const std::string& datadir, std::string_view key);

// Deletes every item of the data folder, locked or not. Fails, saying where
// the key still is, when an item found could not be deleted (a locked
// keyring refuses without asking the user); a keyring that cannot be
// reached or searched counts as holding nothing.
Status SsRemove(const std::string& datadir);

}  // namespace orv::secret
