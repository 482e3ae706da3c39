#include "store/classify.h"

#include <array>

#include "store/lower.h"
#include "store/store.h"
#include "core/utf8.h"

namespace orv::store {

namespace {

// Extensions taken as text without looking at the content.
constexpr std::array<std::string_view, 44> kTextExtensions = {
    ".txt", ".md",   ".markdown", ".csv",  ".tsv",  ".json", ".xml", ".html", ".htm",
    ".css", ".js",   ".mjs",      ".ts",   ".tsx",  ".jsx",  ".py",  ".go",   ".rs",
    ".java", ".kt",  ".c",        ".h",    ".cpp",  ".hpp",  ".cs",  ".php",  ".rb",
    ".sh",  ".ps1",  ".bat",      ".sql",  ".yaml", ".yml",  ".toml", ".ini", ".cfg",
    ".conf", ".log", ".tex",      ".svg",  ".swift", ".lua", ".r",   ".vue"};

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// The image or PDF type named by the first bytes, or empty.
Classified ByMagic(std::string_view c) {
  using namespace std::string_view_literals;
  if (c.size() >= 4 && StartsWith(c, "\x89PNG"sv)) return {"image", "image/png", {}};
  if (c.size() >= 3 && StartsWith(c, "\xFF\xD8\xFF"sv)) return {"image", "image/jpeg", {}};
  if (c.size() >= 4 && StartsWith(c, "GIF8"sv)) return {"image", "image/gif", {}};
  if (c.size() >= 13 && StartsWith(c, "RIFF"sv) && c.substr(8, 4) == "WEBP"sv) {
    return {"image", "image/webp", {}};
  }
  if (c.size() >= 4 && StartsWith(c, "%PDF"sv)) return {"pdf", "application/pdf", {}};
  return {};
}

// The part of `name` from its last "." on, lower-cased; "" without a dot.
std::string Extension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : ToLower(name.substr(dot));
}

bool IsTextExtension(std::string_view ext) {
  for (std::string_view known : kTextExtensions) {
    if (ext == known) return true;
  }
  return false;
}

// Each byte read as ISO 8859-1 and written as UTF-8.
std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::string BaseName(std::string_view name) {
  std::string path(name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) return name.empty() ? "." : "/";
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<Classified> Classify(std::string_view name, std::string_view content) {
  if (Classified c = ByMagic(content); !c.kind.empty()) {
    c.content = std::string(content);
    return c;
  }
  std::string ext = Extension(name);
  if (ext == ".docx") {
    Result<std::string> text = DocxText(content);
    if (!text.ok()) return Error::Wrap(text.error(), "Word-Datei konnte nicht gelesen werden");
    return Classified{"text", "text/plain", std::move(text).value()};
  }
  if (IsTextExtension(ext)) {
    return Classified{"text", "text/plain",
                      ValidUtf8(content) ? std::string(content) : Latin1ToUtf8(content)};
  }
  if (ValidUtf8(content) && content.find('\0') == std::string_view::npos) {
    return Classified{"text", "text/plain", std::string(content)};
  }
  return Error("Dieses Dateiformat wird nicht unterstützt (Bilder, PDF, Word und Textdateien gehen).",
               ErrorCode::kInvalid);
}

}  // namespace orv::store
