// Which release a verified manifest offers to this program.
#include "brand/update.h"

namespace orv::brand {
namespace {

// The first program entry named `name`, or nullptr.
const Json* Entry(const Json& programs, const char* name) {
  for (const Json& p : programs) {
    if (p.is_object() && p.value("name", Json()) == name) return &p;
  }
  return nullptr;
}

}  // namespace

std::string Offer::Key() const { return version + "-" + commit.substr(0, 7); }

Json Offer::ToJson() const {
  Json j = Json::object();
  j["Version"] = version;
  j["Commit"] = commit;
  j["URL"] = url;
  j["Sha256"] = sha256;
  j["Size"] = size;
  j["Label"] = label;
  return j;
}

Result<std::optional<Offer>> ChooseOffer(std::string_view manifest, const std::string& version,
                                         const std::string& revision) {
  Result<Json> decoded = json::DecodeFirst(manifest);
  if (!decoded.ok()) return Error::Wrap(decoded.error(), "Update-Liste ist kein gültiges JSON: {}");
  const Json* programs = json::Find(*decoded, "programs");
  if (programs == nullptr || !programs->is_array()) return std::optional<Offer>();
  const Json* entry = Entry(*programs, "Orvandelle");
  if (entry == nullptr) entry = Entry(*programs, "Silvarune");
  if (entry == nullptr) return std::optional<Offer>();

  const Json* files = json::Find(*entry, "files");
  const Json* portable = files != nullptr ? json::Find(*files, "portable") : nullptr;
  Offer offer;
  if (portable != nullptr) {
    json::Read(*portable, "url", &offer.url);
    json::Read(*portable, "sha256", &offer.sha256);
    json::Read(*portable, "size", &offer.size);
  }
  if (!offer.url.starts_with("https://")) return std::optional<Offer>();
  json::Read(*entry, "version", &offer.version);
  json::Read(*entry, "commit", &offer.commit);
  json::Read(*entry, "version_label", &offer.label);
  if (offer.label.empty()) offer.label = offer.version;

  int order = CompareVersions(offer.version, version);
  // A release rebuilt under the same number is offered to other revisions.
  bool newer = order > 0 || (order == 0 && !revision.empty() && offer.commit != revision);
  if (!newer) return std::optional<Offer>();
  return std::optional<Offer>(std::move(offer));
}

}  // namespace orv::brand
