#include "claude/libcurl.h"

#include "core/shared_library.h"

namespace orv::claude {
namespace {

Result<const Libcurl*> Open() {
  // The major version is part of libcurl's binary interface.
  Result<SharedLibrary> library = SharedLibrary::Open("libcurl.so.4");
  if (!library.ok()) return library.error();
  static Libcurl api;
  decltype(&::curl_global_init) global_init = nullptr;
  Status found;
  auto find = [&](const char* name, auto& slot) {
    if (found.ok()) found = library->Find(name, slot);
  };
  find("curl_global_init", global_init);
  find("curl_easy_init", api.easy_init);
  find("curl_easy_cleanup", api.easy_cleanup);
  find("curl_easy_setopt", api.easy_setopt);
  find("curl_easy_getinfo", api.easy_getinfo);
  find("curl_easy_strerror", api.easy_strerror);
  find("curl_multi_init", api.multi_init);
  find("curl_multi_cleanup", api.multi_cleanup);
  find("curl_multi_add_handle", api.multi_add_handle);
  find("curl_multi_remove_handle", api.multi_remove_handle);
  find("curl_multi_perform", api.multi_perform);
  find("curl_multi_poll", api.multi_poll);
  find("curl_multi_wakeup", api.multi_wakeup);
  find("curl_multi_info_read", api.multi_info_read);
  find("curl_multi_strerror", api.multi_strerror);
  find("curl_slist_append", api.slist_append);
  find("curl_slist_free_all", api.slist_free_all);
  if (!found.ok()) return found.error();
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return Error("libcurl konnte nicht gestartet werden");
  }
  return static_cast<const Libcurl*>(&api);
}

}  // namespace

Result<const Libcurl*> OpenLibcurl() {
  static const Result<const Libcurl*> opened = Open();
  return opened;
}

}  // namespace orv::claude
