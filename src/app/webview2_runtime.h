// Windows only: finding the installed Evergreen WebView2 Runtime without its
// loader WebView2Loader.dll, the way that loader finds it. The runtime's
// updater (EdgeUpdate) records every install in the registry; the install's
// version folder holds the runtime's own client library, which starts the
// browser environment (see webview2.h).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace orv::app {

// A registry hive where the runtime's installs may be recorded: its root, the
// key that stands for its "Software" key, and the registry view to read it in.
struct RuntimeRegistry {
  HKEY root;
  std::wstring software;
  REGSAM view;
};

// Where real installs are recorded: for the user, and for the machine in the
// 32-bit view (WOW6432Node on 64-bit Windows, where the 32-bit updater
// writes) and in the 64-bit one.
std::vector<RuntimeRegistry> InstalledRuntimeRegistries();

// The full path of EBWebView\x64\EmbeddedBrowserWebView.dll in the newest
// runtime version recorded in `registries` whose library is on disk, in
// backslashes; empty when there is none. Versions older than the oldest one
// the loader accepts do not count.
std::string FindRuntimeClient(const std::vector<RuntimeRegistry>& registries);

}  // namespace orv::app
