// A shared library opened at run time instead of linked.
//
// Every linked library, with all it depends on, is mapped and relocated at
// each start of the program. Libraries that only some actions need (the HTTPS
// client, the desktop keyring) are opened here on first use, so that start-up
// stays quick and small. An opened library stays loaded for the life of the
// process.
#pragma once

#include "core/error.h"

namespace orv {

class SharedLibrary {
 public:
  // Opens the library by its run-time name (with the major version, e.g.
  // "libcurl.so.4"); the error names it and the loader's reason.
  static Result<SharedLibrary> Open(const char* soname);

  // Sets `slot` to the library's function `name`; fails when it is missing.
  template <typename F>
  Status Find(const char* name, F& slot) const {
    Result<void*> symbol = Symbol(name);
    if (!symbol.ok()) return symbol.status();
    slot = reinterpret_cast<F>(*symbol);
    return Status::OK();
  }

 private:
  SharedLibrary(const char* soname, void* handle) : soname_(soname), handle_(handle) {}
  Result<void*> Symbol(const char* name) const;

  const char* soname_;
  void* handle_;
};

}  // namespace orv
