// libcurl, opened on first use instead of linked (see core/shared_library.h):
// with its thirty-odd dependencies (TLS, LDAP, Kerberos, SSH and more) it
// would cost more at each start than all of the rest of start-up.
#pragma once

#include <curl/curl.h>

#include "core/error.h"

namespace orv::claude {

// The libcurl functions the transport uses.
struct Libcurl {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// The library, opened and globally initialised once for the whole process;
// safe to call from any thread. Fails with a German message naming the cause
// when the library or one of its functions is missing.
orv::Result<const Libcurl*> OpenLibcurl();

}  // namespace orv::claude
