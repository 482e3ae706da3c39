// The company feed: a descriptor of the newest pack, and the pack itself.
#include <fcntl.h>

#include <cerrno>
#include <chrono>

#include "brand/company.h"
#include "brand/fetch.h"
#include "brand/sha256.h"
#include "core/fs.h"
#include "core/native_fs.h"

namespace orv::brand {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kMaxPack = 40 << 20;

struct Descriptor {
  int64_t version = 0;
  std::string pack, sha256;
  int64_t size = 0;
};

// The descriptor, or an error when a field has the wrong type.
Result<Descriptor> ReadDescriptor(const Json& j, const std::string& address) {
  Descriptor d;
  auto typed = [&j](const char* key, bool (Json::*is)() const noexcept) {
    const Json* v = json::Find(j, key);
    return v == nullptr || v->is_null() || ((*v).*is)();
  };
  if (!j.is_object() || !typed("version", &Json::is_number_integer) ||
      !typed("pack", &Json::is_string) || !typed("sha256", &Json::is_string) ||
      !typed("size", &Json::is_number_integer)) {
    return Error(address + ": ungültige Theme-Beschreibung");
  }
  json::Read(j, "version", &d.version);
  json::Read(j, "pack", &d.pack);
  json::Read(j, "sha256", &d.sha256);
  json::Read(j, "size", &d.size);
  return d;
}

// Writes `bytes` to "theme.zip.tmp" (mode 0600), then renames it over
// "theme.zip". The temporary file is removed when anything fails.
Status StorePack(const std::string& data_dir, std::string_view bytes) {
  std::string target = fs::Join(data_dir, "theme.zip");
  std::string tmp = target + ".tmp";
  int fd = native::Open(tmp, O_WRONLY | O_CREAT);
  if (fd < 0) return ErrnoError("Theme-Paket kann nicht gespeichert werden");
  Status status;
  // What a killed earlier attempt left there goes first.
  if (native::Truncate(fd) != 0) status = ErrnoError("Theme-Paket kann nicht gespeichert werden");
  for (std::string_view rest = bytes; !rest.empty() && status.ok();) {
    ssize_t n = native::Write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) status = ErrnoError("Theme-Paket kann nicht gespeichert werden");
    else rest.remove_prefix(static_cast<size_t>(n));
  }
  if (status.ok() && native::Sync(fd) != 0) {
    status = ErrnoError("Theme-Paket kann nicht gespeichert werden");
  }
  if (native::Close(fd) != 0 && status.ok()) {
    status = ErrnoError("Theme-Paket kann nicht gespeichert werden");
  }
  if (status.ok() && native::Rename(tmp, target) != 0) {
    status = ErrnoError("Theme-Paket kann nicht gespeichert werden");
  }
  if (!status.ok()) native::Remove(tmp);
  return status;
}

}  // namespace

Result<int64_t> CheckFeed(std::stop_token stop, const std::string& data_dir,
                          int64_t current_version) {
  return CheckFeed(stop, BuiltInEdition(), data_dir, current_version);
}

Result<int64_t> CheckFeed(std::stop_token stop, const Edition& edition,
                          const std::string& data_dir, int64_t current_version) {
  if (!edition.IsCompany()) return int64_t{0};
  Client client{30s};
  std::string address = edition.feed_base + "theme/theme.json";
  Result<Json> j = GetJSON(stop, client, address);
  if (!j.ok()) return j.error();
  Result<Descriptor> d = ReadDescriptor(*j, address);
  if (!d.ok()) return d.error();
  if (d->version <= current_version || !d->pack.starts_with("https://") || d->size < 1 ||
      d->size > kMaxPack) {
    return int64_t{0};
  }

  // The status is not looked at: a wrong answer fails the checks below.
  std::string bytes;
  bool over = false;
  Result<Answer> answer = Get(stop, client, d->pack, {}, [&](std::string_view piece) {
    size_t room = static_cast<size_t>(kMaxPack) + 1 - bytes.size();
    bytes.append(piece.substr(0, room));
    over = piece.size() >= room;
    return over ? Status(Error("")) : Status::OK();
  });
  if (!answer.ok() && !over) return answer.error();
  if (static_cast<int64_t>(bytes.size()) != d->size || !SameHex(Sha256Hex(bytes), d->sha256)) {
    return Error("Theme-Paket beschädigt");
  }
  Result<Theme> theme = ParsePack(bytes, edition.company_id);
  if (!theme.ok() || theme->version != d->version) return Error("Theme-Paket ungültig");
  if (Status s = StorePack(data_dir, bytes); !s.ok()) return s.error();
  return theme->version;
}

}  // namespace orv::brand
