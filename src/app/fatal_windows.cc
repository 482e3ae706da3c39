#include <windows.h>

#include <cstdlib>

#include "app/fatal.h"
#include "core/wide.h"

namespace orv::app {

void Fatal(const std::string& message) {
  MessageBoxW(nullptr, Wide(message).c_str(), L"Orvandelle", MB_OK | MB_ICONERROR);
  std::exit(2);
}

}  // namespace orv::app
