// Windows tests only: writing registry records a test needs.
#pragma once

#include <windows.h>

#include <string>

#include "core/wide.h"

namespace orv::testing {

// Writes the text `value` as the value `name` of the key `key` below `root`
// in the registry view `view`, making the key when it is missing. Returns
// the system's result, ERROR_SUCCESS when written.
inline LSTATUS SetRegistryText(HKEY root, const std::wstring& key, REGSAM view, const wchar_t* name,
                               const std::string& value) {
  HKEY handle = nullptr;
  LSTATUS status = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                                   &handle, nullptr);
  if (status != ERROR_SUCCESS) return status;
  const std::wstring text = Wide(value);
  status = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return status;
}

}  // namespace orv::testing
