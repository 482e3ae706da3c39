// Reading a theme pack: "theme.json" at the zip's root and the icon it names.
#include "brand/theme.h"
#include "brand/zip.h"
#include "core/json.h"

namespace orv::brand {
namespace {

constexpr uint64_t kMaxMember = 8 << 20;  // longer files in a pack are cut here

// "theme.json" as decoded; a field of the wrong type makes the whole file
// unreadable, a missing one keeps its empty value.
struct PackJSON {
  int64_t schema = 0;
  int64_t version = 0;
  std::string company_id, company_name;
  std::map<std::string, std::string> base;
  std::string icon_path;  // programs["Orvandelle"].png
};

bool IsInteger(const Json& v) { return v.is_number_integer(); }

// Whether `object[key]` is absent or null, or passes `check`.
template <typename Check>
bool AbsentOr(const Json& object, const char* key, Check check) {
  const Json* v = json::Find(object, key);
  return v == nullptr || v->is_null() || check(*v);
}

bool StringsOnly(const Json& object) {
  if (!object.is_object()) return false;
  for (const auto& [k, v] : object.items()) {
    if (!v.is_string() && !v.is_null()) return false;
  }
  return true;
}

std::optional<PackJSON> DecodePackJSON(std::string_view text) {
  Result<Json> decoded = json::DecodeFirst(text);
  if (!decoded.ok() || !decoded->is_object()) return std::nullopt;
  const Json& j = *decoded;
  auto company_ok = [](const Json& c) {
    return c.is_object() && AbsentOr(c, "id", [](const Json& v) { return v.is_string(); }) &&
           AbsentOr(c, "name", [](const Json& v) { return v.is_string(); });
  };
  auto programs_ok = [](const Json& p) {
    if (!p.is_object()) return false;
    for (const auto& [name, entry] : p.items()) {
      if (!entry.is_null() && !(entry.is_object() && AbsentOr(entry, "png", [](const Json& v) {
                                  return v.is_string();
                                }))) {
        return false;
      }
    }
    return true;
  };
  if (!AbsentOr(j, "schema", IsInteger) || !AbsentOr(j, "version", IsInteger) ||
      !AbsentOr(j, "company", company_ok) || !AbsentOr(j, "base", StringsOnly) ||
      !AbsentOr(j, "programs", programs_ok)) {
    return std::nullopt;
  }
  PackJSON pack;
  json::Read(j, "schema", &pack.schema);
  json::Read(j, "version", &pack.version);
  if (const Json* company = json::Find(j, "company")) {
    json::Read(*company, "id", &pack.company_id);
    json::Read(*company, "name", &pack.company_name);
  }
  json::Read(j, "base", &pack.base);
  if (const Json* programs = json::Find(j, "programs")) {
    if (const Json* entry = json::Find(*programs, "Orvandelle")) {
      json::Read(*entry, "png", &pack.icon_path);
    }
  }
  return pack;
}

// The colour `key` of `base`, or `fallback` when it is missing or no colour.
Color BaseColor(const std::map<std::string, std::string>& base, const char* key,
                Color fallback) {
  auto it = base.find(key);
  if (it == base.end()) return fallback;
  return ParseColor(it->second).value_or(fallback);
}

}  // namespace

Result<Theme> ParsePack(std::string_view zip_bytes, const std::string& company_id) {
  Result<Zip> zip = Zip::FromBytes(zip_bytes);
  if (!zip.ok()) return zip.error();
  std::optional<uint64_t> index = zip->Find("theme.json");
  if (!index) return Error("Theme-Paket ohne theme.json");
  Result<std::string> text = zip->Read(*index, kMaxMember);
  if (!text.ok()) return text.error();

  std::optional<PackJSON> pack = DecodePackJSON(*text);
  if (!pack || pack->schema != 1) return Error("unbekanntes Theme-Format");
  if (pack->company_id != company_id) return Error("Theme gehört zu einer anderen Firma");

  const Palette d = DefaultTheme().palette;
  Theme theme;
  Palette& p = theme.palette;
  p.bg = BaseColor(pack->base, "bg", d.bg);
  p.surface = BaseColor(pack->base, "surface", d.surface);
  p.line = BaseColor(pack->base, "line", d.line);
  p.text = BaseColor(pack->base, "text", d.text);
  p.text_dim = BaseColor(pack->base, "text_dim", d.text_dim);
  p.accent = BaseColor(pack->base, "accent", d.accent);
  p.accent2 = BaseColor(pack->base, "accent2", d.accent2);
  p.accent3 = BaseColor(pack->base, "accent3", d.accent3);
  // Never read from the pack: one step from the surface toward the lines.
  p.surface2 = Mix(p.surface, p.line, 0.35f);
  theme.company_name = pack->company_name;
  theme.version = pack->version;

  if (!pack->icon_path.empty()) {
    if (std::optional<uint64_t> icon = zip->Find(pack->icon_path)) {
      if (Result<std::string> bytes = zip->Read(*icon, kMaxMember); bytes.ok()) {
        theme.icon = std::move(*bytes);
      }
    }
  }
  return theme;
}

}  // namespace orv::brand
