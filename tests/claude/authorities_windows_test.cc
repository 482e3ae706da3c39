// Windows only: the check of a server's certificate against the authorities
// of a certificate file, with certificates that openssl made for this build.
#include "claude/authorities_windows.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/fs.h"

namespace orv::claude {
namespace {

// The certificate of the PEM file `name` in the build's test certificates.
PCCERT_CONTEXT Certificate(const std::string& name) {
  Result<std::string> pem = fs::ReadFile(std::string(ORV_TEST_CERTS) + "/" + name);
  if (!pem.ok()) return nullptr;
  DWORD size = 0;
  CryptStringToBinaryA(pem->data(), static_cast<DWORD>(pem->size()), CRYPT_STRING_BASE64HEADER,
                       nullptr, &size, nullptr, nullptr);
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem->data(), static_cast<DWORD>(pem->size()),
                            CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
    return nullptr;
  }
  return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
}

TEST(AuthoritiesTest, TrustsOnlyTheFilesAuthoritiesForTheRightName) {
  struct Case {
    const char* server;
    const wchar_t* host;
    const char* ca_file;
    const char* error;  // the start of the error's reason; empty: trusted
  } cases[] = {
      {"ip.pem", L"127.0.0.1", "ca.pem", ""},
      {"ip.pem", L"127.0.0.1", "both.pem", ""},
      {"ip.pem", L"127.0.0.2", "ca.pem", "ausgestellt für einen anderen Namen"},
      {"ip.pem", L"localhost", "ca.pem", "ausgestellt für einen anderen Namen"},
      {"ip.pem", L"127.0.0.1", "other.pem", "Zertifikatskette ungültig"},
      {"ip.pem", L"127.0.0.1", "fehlt.pem", "Zertifikatsdatei"},
      {"ip.pem", L"127.0.0.1", "ip.key", "Zertifikatsdatei"},
      {"wild.pem", L"a.beispiel.de", "ca.pem", ""},
      {"wild.pem", L"A.Beispiel.DE", "ca.pem", ""},
      {"wild.pem", L"beispiel.de", "ca.pem", "ausgestellt für einen anderen Namen"},
      {"wild.pem", L"a.b.beispiel.de", "ca.pem", "ausgestellt für einen anderen Namen"},
  };
  constexpr char kUntrusted[] = "Das Zertifikat des Servers ist nicht vertrauenswürdig: ";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " against " + c.ca_file);
    PCCERT_CONTEXT server = Certificate(c.server);
    ASSERT_NE(server, nullptr) << "test certificate missing";
    Status checked =
        CheckAgainstAuthorities(server, c.host, std::string(ORV_TEST_CERTS) + "/" + c.ca_file);
    CertFreeCertificateContext(server);
    if (*c.error == '\0') {
      EXPECT_TRUE(checked.ok()) << checked.message();
    } else {
      EXPECT_TRUE(checked.message().starts_with(std::string(kUntrusted) + c.error))
          << checked.message();
    }
  }
}

}  // namespace
}  // namespace orv::claude
