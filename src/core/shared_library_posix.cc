#include "core/shared_library.h"

#include <dlfcn.h>

namespace orv {
namespace {

Error LoaderError(const std::string& name) {
  const char* why = dlerror();
  return Error::Wrap(Error(why != nullptr ? why : "unbekannter Fehler"),
                     "{1} konnte nicht geladen werden: {0}", name);
}

}  // namespace

Result<SharedLibrary> SharedLibrary::Open(const std::string& name) {
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return LoaderError(name);
  return SharedLibrary(name, handle);
}

Result<void*> SharedLibrary::Symbol(const char* name) const {
  dlerror();  // clears an earlier report
  void* symbol = dlsym(handle_, name);
  if (symbol == nullptr) return LoaderError(name_);
  return symbol;
}

}  // namespace orv
