#include "core/shared_library.h"

#include <dlfcn.h>

namespace orv {
namespace {

Error LoaderError(const char* soname) {
  const char* why = dlerror();
  return Error::Wrap(Error(why != nullptr ? why : "unbekannter Fehler"),
                     "{1} konnte nicht geladen werden: {0}", soname);
}

}  // namespace

Result<SharedLibrary> SharedLibrary::Open(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return LoaderError(soname);
  return SharedLibrary(soname, handle);
}

Result<void*> SharedLibrary::Symbol(const char* name) const {
  dlerror();  // clears an earlier report
  void* symbol = dlsym(handle_, name);
  if (symbol == nullptr) return LoaderError(soname_);
  return symbol;
}

}  // namespace orv
