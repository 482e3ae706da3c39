#include "brand/edition.h"

#include <cstdlib>

#include "core/version.h"

namespace orv::brand {
namespace {

// The release publisher's key; generated into the build folder.
#include "brand/release_key.inc"

#ifdef ORV_TEST_HOOKS
// A test build may be pointed at a throw-away feed; unset variables keep the
// built-in value.
std::string FromTestEnv(const char* name, const std::string& built_in) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : built_in;
}
#else
std::string FromTestEnv(const char*, const std::string& built_in) { return built_in; }
#endif

}  // namespace

// The values below are never destroyed: the update check may still read them
// on its own thread while the process exits.

const Edition& BuiltInEdition() {
  static const auto* edition = new Edition{FromTestEnv("ORVANDELLE_TEST_COMPANY", ORV_COMPANY_ID),
                                           FromTestEnv("ORVANDELLE_TEST_FEED", ORV_FEED_BASE)};
  return *edition;
}

#ifdef ORV_TEST_HOOKS
// A test build talks to loopback only: without a test feed its update check
// meets a closed port.
constexpr char kReleaseFeed[] = "https://127.0.0.1:9/";
#else
constexpr char kReleaseFeed[] = ORV_RELEASE_FEED;
#endif

std::string ManifestAddress(const Edition& edition) {
  if (edition.IsCompany()) return edition.feed_base + "download/latest.json";
  static const auto* release = new std::string(FromTestEnv("ORVANDELLE_TEST_FEED", kReleaseFeed));
  return *release + "download/latest.json";
}

const std::string& BuiltInKey() {
  static const auto* key = new std::string(kReleaseKey);
  return *key;
}

std::string TrustedAuthority() { return FromTestEnv("ORVANDELLE_TEST_CA", ""); }

const std::string& ProgramVersion() {
  static const auto* version = new std::string(FromTestEnv("ORVANDELLE_TEST_VERSION", kVersion));
  return *version;
}

const std::string& ProgramRevision() {
  static const auto* revision = new std::string(SourceRevision());
  return *revision;
}

}  // namespace orv::brand
