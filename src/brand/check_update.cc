// Looking for an update: the signed manifest and the release it offers.
#include <chrono>

#include "brand/edition.h"
#include "brand/fetch.h"
#include "brand/update.h"

namespace orv::brand {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxManifest = 8 << 20;
constexpr size_t kMaxSignature = 4096;

// The manifest at `address`, if the signature beside it is the publisher's.
Result<std::string> GetSignedManifest(std::stop_token stop, const Client& client,
                                      const std::string& address) {
  Result<std::string> manifest = GetBytes(stop, client, address, kMaxManifest);
  if (!manifest.ok()) return manifest.error();
  Result<std::string> signature = GetBytes(stop, client, address + ".sig", kMaxSignature);
  if (!signature.ok() || !VerifyManifest(*manifest, *signature, "")) {
    return Error("Die Update-Liste ist nicht gültig signiert – Update abgelehnt");
  }
  return manifest;
}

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

Result<std::optional<Offer>> CheckUpdate(std::stop_token stop) {
  return CheckUpdate(stop, ManifestAddress(BuiltInEdition()), ProgramVersion(), ProgramRevision());
}

Result<std::optional<Offer>> CheckUpdate(std::stop_token stop, const std::string& manifest_address,
                                         const std::string& version, const std::string& revision) {
  Client client{30s};
  Result<std::string> manifest = GetSignedManifest(stop, client, manifest_address);
  if (!manifest.ok()) return manifest.error();
  return ChooseOffer(*manifest, version, revision);
}

}  // namespace orv::brand
