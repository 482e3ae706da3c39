#include "server/save_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/fs.h"
#include "core/native_fs.h"
#include "core/text.h"
#include "server/new_file.h"

namespace orv::server {

namespace {

bool UnfitForFileName(unsigned char c) {
  return c < 32 || std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) !=
                       std::string_view::npos;
}

// The last element of a slash-separated path; trailing slashes are ignored
// and an empty path gives ".".
std::string LastElement(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return ".";
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Error SystemError(const std::string& what, int err) {
  return Error(fmt::format("{}: {}", what, std::strerror(err)));
}

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = native::Write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("Datei konnte nicht geschrieben werden", errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::OK();
}

}  // namespace

std::string CleanFileName(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string last = LastElement(std::move(path));
  std::string cleaned;
  for (size_t i = 0; i < last.size(); ++i) {
    if (!UnfitForFileName(static_cast<unsigned char>(last[i]))) {
      cleaned += last[i];
    } else if (i == 0 || !UnfitForFileName(static_cast<unsigned char>(last[i - 1]))) {
      cleaned += '_';
    }
  }
  cleaned = TrimSpace(cleaned);
  if (cleaned.empty() || cleaned == "." || cleaned == "..") return "orvandelle.txt";
  return cleaned;
}

Result<std::string> DecodeBase64Content(std::string_view text) {
  if (text.starts_with("data:")) {
    if (size_t comma = text.find(','); comma != std::string_view::npos) {
      text.remove_prefix(comma + 1);
    }
  }
  std::optional<std::string> bytes = Base64Decode(text);
  if (!bytes) return Error("Der Inhalt ist kein gültiges Base64.", ErrorCode::kInvalid);
  return std::move(*bytes);
}

Result<SavedFile> SaveNew(const std::string& dir, const std::string& name,
                          std::string_view bytes) {
  size_t dot = name.rfind('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  std::string candidate = name;
  for (int counter = 2;; ++counter) {
    std::string path = fs::Join(dir, candidate);
    int fd = CreateNewFile(path);
    if (fd >= 0) {
      Status written = WriteAll(fd, bytes);
      if (native::Close(fd) != 0 && written.ok()) {
        written = SystemError("Datei konnte nicht geschrieben werden", errno);
      }
      if (!written.ok()) {
        native::Remove(path);
        return written.error();
      }
      return SavedFile{candidate, path};
    }
    if (errno != EEXIST) {
      return SystemError(fmt::format("„{}“ konnte nicht angelegt werden", path), errno);
    }
    candidate = fmt::format("{} ({}){}", base, counter, ext);
  }
}

}  // namespace orv::server
