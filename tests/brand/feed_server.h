// A release and company feed for tests: an HTTPS server on loopback whose
// certificate comes from a certificate authority made with `openssl` for
// this test run. Programs and calls trust that authority through
// ORVANDELLE_TEST_CA, which only a test build reads.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "support/temp_dir.h"

namespace orv::testing {

class FeedServer {
 public:
  FeedServer();
  ~FeedServer();

  // "https://127.0.0.1:PORT/"
  std::string Base() const;
  // The authority's certificate; also exported as ORVANDELLE_TEST_CA.
  static const std::string& AuthorityFile();

  // Serves `bytes` at `path` (no leading "/") with status 200.
  void Put(const std::string& path, std::string bytes);
  // Announces `bytes` at `path` in full but drops the connection after
  // `sent` bytes: a download that stops halfway.
  void PutCut(const std::string& path, std::string bytes, size_t sent);
  // Serves nothing any more at `path` (404), or nothing at all.
  void Remove(const std::string& path);
  void Clear();
  // How often `path` was asked for.
  int Hits(const std::string& path) const;

 private:
  struct Item {
    std::string bytes;
    size_t sent;
  };
  mutable std::mutex mu_;
  std::map<std::string, Item> items_;
  std::map<std::string, int> hits_;
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

// Signs `manifest` with the test build's release key as the release tooling
// does; returns the signature file's content.
std::string SignManifest(const std::string& manifest);
// The same with the private key at `key_file`.
std::string SignManifestWith(const std::string& key_file, const std::string& manifest);
// A new ECDSA private key on `curve` made with `openssl`, at a path in `dir`.
std::string NewPrivateKey(const TempDir& dir, const std::string& curve = "prime256v1");
// The PEM text of the public half of the private key at `key_file`.
std::string PublicKeyOf(const std::string& key_file);
// base64 of `openssl dgst -sha256 -sign`, whatever the key.
std::string SignRaw(const std::string& key_file, const std::string& data);

}  // namespace orv::testing
