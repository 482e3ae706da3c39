#include "support/downloads.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "core/random.h"
#include "core/wide.h"
#include "support/registry_windows.h"

namespace orv::testing {

namespace {

// Where the shell looks for the user's folders, and the name of the known
// folder "Downloads" there.
constexpr wchar_t kUserShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr wchar_t kDownloads[] = L"{374DE290-123F-4565-9164-39C4925E467B}";

}  // namespace

// The shell reads the known folders from the user's registry. Changing them
// there would change them for every test program running at the same time,
// so this process alone gets a user registry of its own (a fresh key standing
// in for HKEY_CURRENT_USER) that names the downloads folder and nothing else:
// the shell takes its defaults for every other folder.
struct ScopedDownloads::Redirect {
  std::wstring key;  // under the real HKEY_CURRENT_USER
  HKEY root = nullptr;
};

ScopedDownloads::ScopedDownloads(const std::string& home)
    : path_(home + "/Downloads"), redirect_(new Redirect) {
  redirect_->key = L"Software\\Orvandelle Test " + Wide(RandomHex(8));
  LSTATUS status = SetRegistryText(HKEY_CURRENT_USER, redirect_->key + L"\\" + kUserShellFolders, 0,
                                   kDownloads, path_);
  if (status == ERROR_SUCCESS) {
    status = RegOpenKeyExW(HKEY_CURRENT_USER, redirect_->key.c_str(), 0, KEY_ALL_ACCESS, &redirect_->root);
  }
  if (status == ERROR_SUCCESS) status = RegOverridePredefKey(HKEY_CURRENT_USER, redirect_->root);
  if (status != ERROR_SUCCESS) ADD_FAILURE() << "moving the downloads folder: error " << status;
}

ScopedDownloads::~ScopedDownloads() {
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  if (redirect_->root != nullptr) RegCloseKey(redirect_->root);
  RegDeleteTreeW(HKEY_CURRENT_USER, redirect_->key.c_str());
}

}  // namespace orv::testing
