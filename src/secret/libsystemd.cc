#include "secret/libsystemd.h"

#include "core/shared_library.h"

namespace orv::secret {
namespace {

Result<const SdBus*> Open() {
  Result<SharedLibrary> library = SharedLibrary::Open("libsystemd.so.0");
  if (!library.ok()) return library.error();
  static SdBus api;
  Status found;
  auto find = [&](const char* name, auto& slot) {
    if (found.ok()) found = library->Find(name, slot);
  };
  find("sd_bus_open_user", api.open_user);
  find("sd_bus_close_unref", api.close_unref);
  find("sd_bus_process", api.process);
  find("sd_bus_wait", api.wait);
  find("sd_bus_call_async", api.call_async);
  find("sd_bus_slot_unref", api.slot_unref);
  find("sd_bus_message_new_method_call", api.message_new_method_call);
  find("sd_bus_message_ref", api.message_ref);
  find("sd_bus_message_unref", api.message_unref);
  find("sd_bus_message_get_error", api.message_get_error);
  find("sd_bus_message_append", api.message_append);
  find("sd_bus_message_append_array", api.message_append_array);
  find("sd_bus_message_open_container", api.message_open_container);
  find("sd_bus_message_close_container", api.message_close_container);
  find("sd_bus_message_enter_container", api.message_enter_container);
  find("sd_bus_message_exit_container", api.message_exit_container);
  find("sd_bus_message_read", api.message_read);
  find("sd_bus_message_read_array", api.message_read_array);
  find("sd_bus_message_skip", api.message_skip);
  if (!found.ok()) return found.error();
  return static_cast<const SdBus*>(&api);
}

}  // namespace

Result<const SdBus*> OpenSdBus() {
  static const Result<const SdBus*> opened = Open();
  return opened;
}

}  // namespace orv::secret
