#include <windows.h>

#include "core/shared_library.h"
#include "core/wide.h"

namespace orv {
namespace {

Error LoaderError(const char* name) {
  return Error::Wrap(Error(fmt::format("Windows-Fehler {}", GetLastError())),
                     "{1} konnte nicht geladen werden: {0}", name);
}

}  // namespace

Result<SharedLibrary> SharedLibrary::Open(const char* name) {
  HMODULE handle = LoadLibraryW(Wide(name).c_str());
  if (handle == nullptr) return LoaderError(name);
  return SharedLibrary(name, reinterpret_cast<void*>(handle));
}

Result<void*> SharedLibrary::Symbol(const char* name) const {
  FARPROC symbol = GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (symbol == nullptr) return LoaderError(soname_);
  return reinterpret_cast<void*>(symbol);
}

}  // namespace orv
