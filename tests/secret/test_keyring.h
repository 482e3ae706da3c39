// A private session bus with a GNOME keyring on it, so that tests never touch
// the desktop session of the machine they run on.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/env.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace orv::testing {

// Starts dbus-daemon with a private configuration (no service activation)
// and gnome-keyring-daemon with an unlocked login collection as the default,
// all homes and runtime folders inside a temporary folder. While it lives,
// this process talks to that bus and ORVANDELLE_NO_KEYRING is unset. Both
// daemons are killed when it goes away. Failures are reported to GoogleTest;
// check ok() before using it.
class TestKeyring {
 public:
  TestKeyring();
  ~TestKeyring();

  bool ok() const { return ok_; }

  // Locks the default collection; unlocking it again would need a prompt.
  void LockDefaultCollection();
  // The number of items, locked or not, with the data folder's attributes.
  size_t CountItems(const std::string& absolute_datadir);

 private:
  TempDir dir_;
  std::unique_ptr<Process> bus_;
  std::unique_ptr<Process> keyring_;
  std::unique_ptr<ScopedEnv> address_;
  ScopedEnv no_keyring_{"ORVANDELLE_NO_KEYRING", std::nullopt};
  bool ok_ = false;
};

}  // namespace orv::testing
