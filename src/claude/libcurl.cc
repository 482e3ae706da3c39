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
  library->Find("curl_global_init", global_init);
  library->Find("curl_easy_init", api.easy_init);
  library->Find("curl_easy_cleanup", api.easy_cleanup);
  library->Find("curl_easy_setopt", api.easy_setopt);
  library->Find("curl_easy_getinfo", api.easy_getinfo);
  library->Find("curl_easy_strerror", api.easy_strerror);
  library->Find("curl_multi_init", api.multi_init);
  library->Find("curl_multi_cleanup", api.multi_cleanup);
  library->Find("curl_multi_add_handle", api.multi_add_handle);
  library->Find("curl_multi_remove_handle", api.multi_remove_handle);
  library->Find("curl_multi_perform", api.multi_perform);
  library->Find("curl_multi_poll", api.multi_poll);
  library->Find("curl_multi_wakeup", api.multi_wakeup);
  library->Find("curl_multi_info_read", api.multi_info_read);
  library->Find("curl_multi_strerror", api.multi_strerror);
  library->Find("curl_slist_append", api.slist_append);
  library->Find("curl_slist_free_all", api.slist_free_all);
  if (!library->status().ok()) return library->status().error();
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return Error("libcurl konnte nicht gestartet werden");
  }
  return static_cast<const Libcurl*>(&api);
}

}  // namespace

Result<const Libcurl*> OpenLibcurl() {
  // Never destroyed: threads still making requests while the process exits
  // must not read a destroyed result.
  static const auto* opened = new Result<const Libcurl*>(Open());
  return *opened;
}

}  // namespace orv::claude
