// The values a build fixes for the company edition and the update feeds.
//
// A company edition is made for one company: it carries the company's
// identifier and the address of its feed. The standard edition leaves both
// empty, asks no company feed and takes its updates from the maker's
// release feed. Only a test build lets its environment change these values
// (ORVANDELLE_TEST_* variables); a release build ignores them.
#pragma once

#include <string>

namespace orv::brand {

struct Edition {
  std::string company_id;  // a pack is accepted only if it names exactly this
  std::string feed_base;   // an HTTPS address ending in "/"

  // True for a company edition: a company identifier and an HTTPS feed.
  bool IsCompany() const { return !company_id.empty() && feed_base.starts_with("https://"); }
};

// The edition this program was built as.
const Edition& BuiltInEdition();

// Where the signed release manifest lies: the company feed's
// "download/latest.json" in a company edition, else the maker's release feed.
std::string ManifestAddress(const Edition& edition);

// The PEM text of the public key release manifests are signed with.
const std::string& BuiltInKey();

// A certificate file whose authorities the feeds are checked against instead
// of the system's; empty (the system's) except in a test build.
std::string TrustedAuthority();

// The version this program reports and compares offers with.
const std::string& ProgramVersion();

// The source revision this program was built from; may be empty.
const std::string& ProgramRevision();

}  // namespace orv::brand
