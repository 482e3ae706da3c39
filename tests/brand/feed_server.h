// A release and company feed for tests: a server on loopback that serves
// what the test puts there. On Linux it speaks HTTPS, with a certificate
// from an authority made with `openssl` for this test run, which programs
// and calls trust through ORVANDELLE_TEST_CA (read by a test build only).
// On Windows, where the tests have no TLS server, it speaks plain HTTP.
#pragma once

#include <map>
#include <memory>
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

  // "https://127.0.0.1:PORT/" ("http://" on Windows)
  std::string Base() const;
  // Linux: the authority's certificate; also exported as ORVANDELLE_TEST_CA.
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
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

// The server of the feed and the scheme of its addresses; one file per system.
std::unique_ptr<httplib::Server> NewFeedServer();
extern const char kFeedScheme[];

// Linux, with openssl: signs `manifest` with the test build's release key as
// the release tooling does; returns the signature file's content.
std::string SignManifest(const std::string& manifest);
// The same with the private key at `key_file`.
std::string SignManifestWith(const std::string& key_file, const std::string& manifest);
// A new ECDSA private key on `curve` made with `openssl`, at a path in `dir`.
std::string NewPrivateKey(const TempDir& dir, const std::string& curve = "prime256v1");

}  // namespace orv::testing
