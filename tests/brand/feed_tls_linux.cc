// Linux: the feed over HTTPS, and signatures made with openssl.
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "brand/feed_server.h"

namespace orv::testing {
namespace {

// Runs a shell command for the test's set-up; a failure ends the test run.
void Run(const std::string& command) {
  int rc = std::system(("(" + command + ") >/dev/null 2>&1").c_str());
  if (rc != 0) {
    ADD_FAILURE() << "set-up command failed (" << rc << "): " << command;
    std::abort();
  }
}

struct Certificates {
  TempDir dir;
  std::string ca, cert, key;

  Certificates() {
    ca = dir.Sub("ca.pem");
    cert = dir.Sub("server.pem");
    key = dir.Sub("server.key");
    std::string d = dir.path();
    Run("cd " + d +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -keyout ca.key -out ca.pem -days 2 -subj /CN=Orvandelle-Test-CA"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -keyout server.key -out server.csr -subj /CN=127.0.0.1"
        " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
        " -out server.pem -days 2 -extfile ext.cnf");
    setenv("ORVANDELLE_TEST_CA", ca.c_str(), 1);
  }
};

const Certificates& Certs() {
  static const Certificates* certs = new Certificates();
  return *certs;
}

}  // namespace

const char kFeedScheme[] = "https";

const std::string& FeedServer::AuthorityFile() { return Certs().ca; }

std::unique_ptr<httplib::Server> NewFeedServer() {
  return std::make_unique<httplib::SSLServer>(Certs().cert.c_str(), Certs().key.c_str());
}

std::string SignManifestWith(const std::string& key_file, const std::string& manifest) {
  TempDir dir;
  WriteText(dir.Sub("latest.json"), manifest);
  Run(std::string(ORV_SOURCE_DIR) + "/packaging/sign-manifest " + key_file + " " +
      dir.Sub("latest.json"));
  return ReadText(dir.Sub("latest.json.sig"));
}

std::string SignManifest(const std::string& manifest) {
  return SignManifestWith(ORV_TEST_RELEASE_KEY, manifest);
}

std::string NewPrivateKey(const TempDir& dir, const std::string& curve) {
  std::string key = dir.Sub(curve + "-key.pem");
  Run("openssl ecparam -name " + curve + " -genkey -noout -out " + key);
  return key;
}

}  // namespace orv::testing
