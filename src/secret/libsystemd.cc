#include "secret/libsystemd.h"

#include "core/shared_library.h"

namespace orv::secret {
namespace {

Result<const SdBus*> Open() {
  Result<SharedLibrary> library = SharedLibrary::Open("libsystemd.so.0");
  if (!library.ok()) return library.error();
  static SdBus api;
  library->Find("sd_bus_open_user", api.open_user);
  library->Find("sd_bus_close_unref", api.close_unref);
  library->Find("sd_bus_process", api.process);
  library->Find("sd_bus_wait", api.wait);
  library->Find("sd_bus_call_async", api.call_async);
  library->Find("sd_bus_slot_unref", api.slot_unref);
  library->Find("sd_bus_message_new_method_call", api.message_new_method_call);
  library->Find("sd_bus_message_ref", api.message_ref);
  library->Find("sd_bus_message_unref", api.message_unref);
  library->Find("sd_bus_message_get_error", api.message_get_error);
  library->Find("sd_bus_message_append", api.message_append);
  library->Find("sd_bus_message_append_array", api.message_append_array);
  library->Find("sd_bus_message_open_container", api.message_open_container);
  library->Find("sd_bus_message_close_container", api.message_close_container);
  library->Find("sd_bus_message_enter_container", api.message_enter_container);
  library->Find("sd_bus_message_exit_container", api.message_exit_container);
  library->Find("sd_bus_message_read", api.message_read);
  library->Find("sd_bus_message_read_array", api.message_read_array);
  library->Find("sd_bus_message_skip", api.message_skip);
  if (!library->status().ok()) return library->status().error();
  return static_cast<const SdBus*>(&api);
}

}  // namespace

Result<const SdBus*> OpenSdBus() {
  // Never destroyed: threads still on the bus while the process exits must
  // not read a destroyed result.
  static const auto* opened = new Result<const SdBus*>(Open());
  return *opened;
}

}  // namespace orv::secret
