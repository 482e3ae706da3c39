// sd-bus from libsystemd, opened on first use instead of linked (see
// core/shared_library.h): a start without the desktop keyring never maps
// libsystemd and the compression and crypto libraries it depends on.
#pragma once

#include <systemd/sd-bus.h>

#include "core/error.h"

namespace orv::secret {

// The sd-bus functions the Secret Service client uses.
struct SdBus {
  decltype(&::sd_bus_open_user) open_user;
  decltype(&::sd_bus_close_unref) close_unref;
  decltype(&::sd_bus_process) process;
  decltype(&::sd_bus_wait) wait;
  decltype(&::sd_bus_call_async) call_async;
  decltype(&::sd_bus_slot_unref) slot_unref;
  decltype(&::sd_bus_message_new_method_call) message_new_method_call;
  decltype(&::sd_bus_message_ref) message_ref;
  decltype(&::sd_bus_message_unref) message_unref;
  decltype(&::sd_bus_message_get_error) message_get_error;
  decltype(&::sd_bus_message_append) message_append;
  decltype(&::sd_bus_message_append_array) message_append_array;
  decltype(&::sd_bus_message_open_container) message_open_container;
  decltype(&::sd_bus_message_close_container) message_close_container;
  decltype(&::sd_bus_message_enter_container) message_enter_container;
  decltype(&::sd_bus_message_exit_container) message_exit_container;
  decltype(&::sd_bus_message_read) message_read;
  decltype(&::sd_bus_message_read_array) message_read_array;
  decltype(&::sd_bus_message_skip) message_skip;
};

// The library, opened once for the whole process; safe to call from any
// thread. Fails with a German message naming the cause.
Result<const SdBus*> OpenSdBus();

}  // namespace orv::secret
