#include "brand/feed_server.h"

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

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

const std::string& FeedServer::AuthorityFile() { return Certs().ca; }

FeedServer::FeedServer() : server_(Certs().cert.c_str(), Certs().key.c_str()) {
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::string path = req.path.substr(1);
    std::lock_guard lock(mu_);
    ++hits_[path];
    auto it = items_.find(path);
    if (it == items_.end()) {
      res.status = 404;
      res.set_content("nicht da\n", "text/plain");
      return;
    }
    std::string bytes = it->second.bytes;
    size_t sent = it->second.sent;
    res.set_content_provider(bytes.size(), "application/octet-stream",
                             [bytes, sent](size_t offset, size_t length, httplib::DataSink& sink) {
                               if (offset >= sent) return false;  // drops the connection
                               return sink.write(bytes.data() + offset,
                                                 std::min(length, sent - offset));
                             });
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) ADD_FAILURE() << "test feed cannot listen";
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  for (int i = 0; i < 500 && !server_.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

FeedServer::~FeedServer() {
  server_.stop();
  thread_.join();
}

std::string FeedServer::Base() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

void FeedServer::Put(const std::string& path, std::string bytes) {
  size_t n = bytes.size();
  std::lock_guard lock(mu_);
  items_[path] = Item{std::move(bytes), n};
}

void FeedServer::PutCut(const std::string& path, std::string bytes, size_t sent) {
  std::lock_guard lock(mu_);
  items_[path] = Item{std::move(bytes), sent};
}

void FeedServer::Remove(const std::string& path) {
  std::lock_guard lock(mu_);
  items_.erase(path);
}

void FeedServer::Clear() {
  std::lock_guard lock(mu_);
  items_.clear();
  hits_.clear();
}

int FeedServer::Hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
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

std::string PublicKeyOf(const std::string& key_file) {
  TempDir dir;
  Run("openssl pkey -in " + key_file + " -pubout -out " + dir.Sub("pub.pem"));
  return ReadText(dir.Sub("pub.pem"));
}

std::string SignRaw(const std::string& key_file, const std::string& data) {
  TempDir dir;
  WriteText(dir.Sub("data"), data);
  Run("openssl dgst -sha256 -sign " + key_file + " " + dir.Sub("data") +
      " | openssl base64 -A -out " + dir.Sub("sig"));
  return ReadText(dir.Sub("sig"));
}

}  // namespace orv::testing
