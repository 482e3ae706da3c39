// A shared library opened at run time instead of linked.
//
// Every linked library, with all it depends on, is mapped and relocated at
// each start of the program. Libraries that only some actions need (the HTTPS
// client, the desktop keyring) are opened here on first use, so that start-up
// stays quick and small. An opened library stays loaded for the life of the
// process.
#pragma once

#include <string>
#include <utility>

#include "core/error.h"

namespace orv {

class SharedLibrary {
 public:
  // Opens the library by its run-time name (with the major version, e.g.
  // "libcurl.so.4"), or by a full path, from whose folder Windows then also
  // takes the libraries it needs; the error names it and the loader's reason.
  static Result<SharedLibrary> Open(const std::string& name);

  // Sets `slot` to the library's function `name`. A missing function leaves
  // `slot` null and is remembered; status() reports the first one.
  template <typename F>
  void Find(const char* name, F& slot) {
    Result<void*> symbol = Symbol(name);
    if (!symbol.ok()) {
      if (missing_.ok()) missing_ = symbol.status();
      slot = nullptr;
      return;
    }
    slot = reinterpret_cast<F>(*symbol);
  }

  // Ok when every function asked for was found.
  const Status& status() const { return missing_; }

 private:
  SharedLibrary(std::string name, void* handle) : name_(std::move(name)), handle_(handle) {}
  Result<void*> Symbol(const char* name) const;

  std::string name_;
  void* handle_;
  Status missing_;
};

}  // namespace orv
