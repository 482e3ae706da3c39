#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>

#include "core/fs.h"
#include "core/wide.h"
#include "sys/desktop.h"

namespace orv::sys {

namespace {

// The folder's path whether or not it exists: the shell otherwise names no
// folder while it is missing, and a missing downloads folder is made when a
// file is saved, as on Linux.
std::string KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &folder)) && folder != nullptr) {
    out = Narrow(folder);
  }
  CoTaskMemFree(folder);
  return out;
}

std::string HomeDir() {
  if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile != nullptr && *profile != L'\0') {
    return Narrow(profile);
  }
  return KnownFolder(FOLDERID_Profile);
}

}  // namespace

void Open(const std::string& target) {
  // The shell may hand the target to an extension reached through COM.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ShellExecuteW(nullptr, L"open", Wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) CoUninitialize();
}

std::string Downloads() {
  if (std::string dir = KnownFolder(FOLDERID_Downloads); !dir.empty()) return dir;
  return fs::Join(HomeDir(), "Downloads");
}

}  // namespace orv::sys
