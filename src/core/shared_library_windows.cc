#include <windows.h>

#include <algorithm>

#include "core/shared_library.h"
#include "core/wide.h"

namespace orv {
namespace {

Error LoaderError(const std::string& name) {
  return Error::Wrap(Error(fmt::format("Windows-Fehler {}", GetLastError())),
                     "{1} konnte nicht geladen werden: {0}", name);
}

}  // namespace

Result<SharedLibrary> SharedLibrary::Open(const std::string& name) {
  // A full path goes in the backslashes the loading insists on, and what the
  // library needs is looked for in its own folder first.
  std::wstring wide = Wide(name);
  const bool path = wide.find_first_of(L"/\\") != std::wstring::npos;
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  HMODULE handle = LoadLibraryExW(wide.c_str(), nullptr, path ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
  if (handle == nullptr) return LoaderError(name);
  return SharedLibrary(name, reinterpret_cast<void*>(handle));
}

Result<void*> SharedLibrary::Symbol(const char* name) const {
  FARPROC symbol = GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (symbol == nullptr) return LoaderError(name_);
  return reinterpret_cast<void*>(symbol);
}

}  // namespace orv
