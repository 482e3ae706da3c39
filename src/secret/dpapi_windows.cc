#include "secret/dpapi.h"

#include <windows.h>
#include <dpapi.h>

#include <fmt/format.h>

namespace orv::secret {
namespace {

// Mixed into every blob. Changing it makes every existing key.bin unreadable,
// so it stays as it is in all versions.
constexpr std::string_view kEntropy = "orvandelle-api-key-dpapi";
static_assert(kEntropy.size() == 24);

DATA_BLOB Blob(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// Copies the system's buffer out and releases it, wiping it first.
std::string TakeBlob(DATA_BLOB& out) {
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return bytes;
}

}  // namespace

Result<std::string> Protect(std::string_view plain) {
  DATA_BLOB in = Blob(plain);
  DATA_BLOB entropy = Blob(kEntropy);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    return Error::Wrap(Error(fmt::format("CryptProtectData: Windows-Fehler {}", GetLastError())),
                       "Der Schlüssel konnte nicht verschlüsselt werden: {}");
  }
  return TakeBlob(out);
}

std::optional<std::string> Unprotect(std::string_view blob) {
  DATA_BLOB in = Blob(blob);
  DATA_BLOB entropy = Blob(kEntropy);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return std::nullopt;
  }
  return TakeBlob(out);
}

}  // namespace orv::secret
