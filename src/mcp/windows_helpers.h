// Windows only: small helpers of the module's Windows files.
#pragma once

#include <windows.h>

#include <string>

#include "core/error.h"
#include "core/wide.h"

namespace orv::mcp {

// An Error from a system error code, prefixed with what was being done.
inline Error SystemError(const std::string& what, DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n > 0 ? std::wstring(text, n) : L"";
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) message = L"Systemfehler " + std::to_wstring(code);
  return Error(what + ": " + Narrow(message));
}

// The value of an environment variable (the name in any letter case), or
// the empty text.
inline std::wstring EnvironmentVariable(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return L"";
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return value;
}

}  // namespace orv::mcp
