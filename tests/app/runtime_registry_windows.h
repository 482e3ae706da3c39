// Windows tests only: records of WebView2 Runtime installs in a registry key
// of the test's own under HKEY_CURRENT_USER, removed when the object goes
// away, standing for the per-user and the two per-machine hives.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/webview2_runtime.h"
#include "core/random.h"
#include "core/wide.h"
#include "support/registry_windows.h"

namespace orv::testing {

enum class Hive { kUser, kMachine32, kMachine64 };

class RuntimeRecords {
 public:
  RuntimeRecords() : base_(L"Software\\Orvandelle-Tests\\webview2-" + Wide(RandomHex(6))) {}
  ~RuntimeRecords() {
    RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
    // The shared parent goes with the last test's key.
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Orvandelle-Tests");
  }
  RuntimeRecords(const RuntimeRecords&) = delete;
  RuntimeRecords& operator=(const RuntimeRecords&) = delete;

  // The runtime loader's record: the version folder of an install.
  void SetLoaderRecord(Hive hive, const std::string& folder) {
    Set(hive, L"ClientState", L"EBWebView", folder);
  }
  // The updater's record of the product: its install folder and version.
  void SetProductRecord(Hive hive, const std::string& location, const std::string& version) {
    Set(hive, L"Clients", L"location", location);
    if (!version.empty()) Set(hive, L"Clients", L"pv", version);
  }

  // The three hives, as InstalledRuntimeRegistries() lists the real ones.
  std::vector<app::RuntimeRegistry> Registries() const {
    return {Registry(Hive::kUser), Registry(Hive::kMachine32), Registry(Hive::kMachine64)};
  }

 private:
  app::RuntimeRegistry Registry(Hive hive) const {
    switch (hive) {
      case Hive::kUser:
        return {HKEY_CURRENT_USER, base_ + L"\\user", KEY_WOW64_32KEY};
      case Hive::kMachine32:
        return {HKEY_CURRENT_USER, base_ + L"\\machine32", KEY_WOW64_32KEY};
      case Hive::kMachine64:
        break;
    }
    return {HKEY_CURRENT_USER, base_ + L"\\machine64", KEY_WOW64_64KEY};
  }

  void Set(Hive hive, const wchar_t* record, const wchar_t* name, const std::string& value) {
    app::RuntimeRegistry registry = Registry(hive);
    std::wstring key = registry.software + L"\\Microsoft\\EdgeUpdate\\" + record +
                       L"\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    EXPECT_EQ(SetRegistryText(registry.root, key, registry.view, name, value), ERROR_SUCCESS);
  }

  const std::wstring base_;
};

// `path` in the backslashes of registry records.
inline std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace orv::testing
