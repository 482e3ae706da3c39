#include "app/webview2_runtime.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <optional>

#include "core/wide.h"

namespace orv::app {

namespace {

// EdgeUpdate's two records of the Evergreen WebView2 Runtime (by its product
// id), below a hive's software key: the client state, which the loader
// reads, and the product's registration.
constexpr wchar_t kClientState[] =
    L"\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kClients[] =
    L"\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The client library in a version folder, for x86-64, the one architecture
// the program is built for.
constexpr wchar_t kClientLibrary[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";

using Version = std::array<unsigned long, 4>;
constexpr Version kOldestAccepted = {86, 0, 616, 0};

struct Install {
  Version version;
  std::wstring client;
};

// "120.0.2210.91" as its four numbers; nothing for any other text.
std::optional<Version> ParseVersion(const std::wstring& text) {
  Version version{};
  size_t pos = 0;
  for (size_t i = 0; i < version.size(); ++i) {
    size_t end = pos;
    while (end < text.size() && text[end] >= L'0' && text[end] <= L'9') ++end;
    if (end == pos || end - pos > 9) return std::nullopt;
    version[i] = std::wcstoul(text.substr(pos, end - pos).c_str(), nullptr, 10);
    bool last = i + 1 == version.size();
    if (last ? end != text.size() : end == text.size() || text[end] != L'.') return std::nullopt;
    pos = end + 1;
  }
  return version;
}

std::wstring LastPart(const std::wstring& path) {
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool IsAbsolute(const std::wstring& path) {
  return (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') || path.starts_with(L"\\\\");
}

// A text value of the key `key` below the registry's software key; empty
// when the key or the value is missing.
std::wstring ReadText(const RuntimeRegistry& registry, const wchar_t* key, const wchar_t* name) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(registry.root, (registry.software + key).c_str(), 0,
                    KEY_QUERY_VALUE | registry.view, &handle) != ERROR_SUCCESS) {
    return {};
  }
  std::wstring text;
  DWORD bytes = 0;
  if (RegGetValueW(handle, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) ==
      ERROR_SUCCESS) {
    text.resize(bytes / sizeof(wchar_t) + 1);
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegGetValueW(handle, nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) ==
        ERROR_SUCCESS) {
      text.resize(std::wcslen(text.c_str()));
    } else {
      text.clear();
    }
  }
  RegCloseKey(handle);
  return text;
}

// The install in the version folder `folder`, whose last part is the
// version, when its client library is there.
std::optional<Install> InstallIn(std::wstring folder) {
  std::replace(folder.begin(), folder.end(), L'/', L'\\');
  while (folder.ends_with(L'\\')) folder.pop_back();
  if (!IsAbsolute(folder)) return std::nullopt;
  std::optional<Version> version = ParseVersion(LastPart(folder));
  if (!version || *version < kOldestAccepted) return std::nullopt;
  std::wstring client = folder + L"\\" + kClientLibrary;
  DWORD attributes = GetFileAttributesW(client.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return Install{*version, client};
}

// The version folders one registry records: the one the loader reads (the
// client state's "EBWebView"), and the install folder ("location") with the
// version ("pv") below it that EdgeUpdate registers for the product (the
// location alone should it already end in the version).
std::vector<std::wstring> VersionFolders(const RuntimeRegistry& registry) {
  std::vector<std::wstring> folders;
  if (std::wstring folder = ReadText(registry, kClientState, L"EBWebView"); !folder.empty()) {
    folders.push_back(folder);
  }
  std::wstring location = ReadText(registry, kClients, L"location");
  std::wstring version = ReadText(registry, kClients, L"pv");
  if (!location.empty() && !version.empty()) {
    std::replace(location.begin(), location.end(), L'/', L'\\');
    while (location.ends_with(L'\\')) location.pop_back();
    folders.push_back(LastPart(location) == version ? location : location + L"\\" + version);
  }
  return folders;
}

}  // namespace

std::vector<RuntimeRegistry> InstalledRuntimeRegistries() {
  return {{HKEY_CURRENT_USER, L"Software", KEY_WOW64_32KEY},
          {HKEY_LOCAL_MACHINE, L"Software", KEY_WOW64_32KEY},
          {HKEY_LOCAL_MACHINE, L"Software", KEY_WOW64_64KEY}};
}

std::string FindRuntimeClient(const std::vector<RuntimeRegistry>& registries) {
  std::optional<Install> newest;
  for (const RuntimeRegistry& registry : registries) {
    for (const std::wstring& folder : VersionFolders(registry)) {
      std::optional<Install> install = InstallIn(folder);
      if (install && (!newest || install->version > newest->version)) newest = install;
    }
  }
  return newest ? Narrow(newest->client) : std::string();
}

}  // namespace orv::app
