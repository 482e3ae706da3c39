// The connection handling under the routes: head limits, pipelining, bodies
// that pause, and a system that refuses threads.
#include "server/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "support/raw_http.h"

namespace orv::server {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;

// A server whose routes echo the path (GET) or the body (POST), started on
// threads that the test can make the system refuse.
class HttpServerTest : public ::testing::Test {
 protected:
  HttpServerTest() {
    // Servers serve until the process ends, as in the program. Neither they
    // nor the flag their thread starter reads are ever destroyed: the
    // servers' loops still run while the process exits.
    static auto* alive = new std::vector<std::unique_ptr<HttpServer>>;
    auto start = [refuse = refuse_threads_](std::function<void()> work) {
      if (*refuse) throw std::system_error(EAGAIN, std::generic_category(), "thread");
      HttpServer::StartDetached(std::move(work));
    };
    alive->push_back(std::make_unique<HttpServer>(start));
    server_ = alive->back().get();
    httplib::Server& routes = server_->Routes();
    routes.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("path " + req.path, "text/plain");
    });
    routes.Post(".*", [](const httplib::Request&, httplib::Response& res,
                         const httplib::ContentReader& reader) {
      std::string body;
      reader([&](const char* data, size_t n) {
        body.append(data, n);
        return true;
      });
      res.set_content("body " + body, "text/plain");
    });
    if (!server_->Listen().ok()) std::abort();
    std::thread([s = server_] { (void)s->Serve(); }).detach();
  }

  std::string Addr() const { return "127.0.0.1:" + std::to_string(server_->Port()); }

  // One GET on a connection of its own; the answer's body, or empty.
  std::string Get(const std::string& path) {
    httplib::Client client("127.0.0.1", server_->Port());
    client.set_read_timeout(5, 0);
    auto res = client.Get(path.c_str());
    return res && res->status == 200 ? res->body : "";
  }

  static std::string GetRequest(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
  }

  // Thread creation fails while this is set.
  std::atomic<bool>* refuse_threads_ = new std::atomic<bool>(false);
  HttpServer* server_;
};

TEST_F(HttpServerTest, RefusedThreadRefusesOnlyThatConnection) {
  RawConnection idle(Addr());  // an earlier connection, still waiting for its request
  *refuse_threads_ = true;
  RawConnection refused(Addr());
  ASSERT_TRUE(refused.Send(GetRequest("/a")));
  EXPECT_TRUE(refused.ClosedWithin(5s));
  EXPECT_TRUE(refused.received().starts_with("HTTP/1.1 503 ")) << refused.received();

  *refuse_threads_ = false;
  EXPECT_EQ(Get("/b"), "path /b");
  ASSERT_TRUE(idle.Send(GetRequest("/c")));
  EXPECT_NE(idle.ReadUntil("path /c", 5s).find("path /c"), std::string::npos);
}

TEST_F(HttpServerTest, HeadMustBeCompleteWithinTenSeconds) {
  RawConnection slow(Addr());
  ASSERT_TRUE(slow.Send("GET /langsam HTTP/1.1\r\n"));
  auto start = std::chrono::steady_clock::now();
  bool closed = false;
  // One header line a second; meanwhile other requests are answered.
  for (int i = 0; i < 14 && !closed; ++i) {
    EXPECT_EQ(Get("/normal"), "path /normal") << "after " << i << " s";
    (void)slow.Send("X-Zeile-" + std::to_string(i) + ": a\r\n");
    closed = slow.ClosedWithin(1s);
  }
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(closed);
  EXPECT_GE(took, 9s);
  EXPECT_LE(took, 12s);
  EXPECT_EQ(slow.received(), "") << "a slow head is closed without an answer";
}

TEST_F(HttpServerTest, OversizedHeadIsRefused) {
  std::string line = "X-Fuellung: " + std::string(1000, 'a') + "\r\n";
  std::string fits = GetRequest("/passt");
  for (int i = 0; i < 14; ++i) fits.insert(fits.size() - 2, line);  // about 14 KiB
  RawConnection ok(Addr());
  ASSERT_TRUE(ok.Send(fits));
  EXPECT_NE(ok.ReadUntil("path /passt", 5s).find("path /passt"), std::string::npos);

  std::string big = GetRequest("/zu-gross");
  for (int i = 0; i < 20; ++i) big.insert(big.size() - 2, line);  // about 20 KiB
  RawConnection refused(Addr());
  ASSERT_TRUE(refused.Send(big));
  EXPECT_TRUE(refused.ClosedWithin(5s));
  EXPECT_TRUE(refused.received().starts_with("HTTP/1.1 431 ")) << refused.received();

  // A head that never ends is cut off long before it is all sent.
  RawConnection endless(Addr());
  ASSERT_TRUE(endless.Send("GET / HTTP/1.1\r\n"));
  size_t sent = 0;
  while (sent < (64u << 20) && endless.Send(line)) sent += line.size();
  EXPECT_LT(sent, 64u << 20);
  EXPECT_TRUE(endless.ClosedWithin(5s));
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
  RawConnection conn(Addr());
  std::string post = "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nHallo";
  ASSERT_TRUE(conn.Send(GetRequest("/eins") + post + GetRequest("/drei")));
  std::string got = conn.ReadUntil("path /drei", 5s);
  size_t one = got.find("path /eins"), two = got.find("body Hallo"), three = got.find("path /drei");
  ASSERT_NE(one, std::string::npos) << got;
  ASSERT_NE(two, std::string::npos) << got;
  ASSERT_NE(three, std::string::npos) << got;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  // The connection stays usable afterwards.
  ASSERT_TRUE(conn.Send(GetRequest("/vier")));
  EXPECT_NE(conn.ReadUntil("path /vier", 5s).find("path /vier"), std::string::npos);
}

TEST_F(HttpServerTest, BodyMayPauseLongerThanTheHeadLimit) {
  RawConnection conn(Addr());
  ASSERT_TRUE(conn.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nerste"));
  std::this_thread::sleep_for(12s);
  ASSERT_TRUE(conn.Send("zweit"));
  EXPECT_NE(conn.ReadUntil("body erstezweit", 5s).find("body erstezweit"), std::string::npos)
      << conn.received();
}

TEST_F(HttpServerTest, IdleConnectionsDoNotHoldUpOthers) {
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 300; ++i) {
    idle.push_back(std::make_unique<RawConnection>(Addr()));
    ASSERT_TRUE(idle.back()->connected());
    if (i % 2 == 0) (void)idle.back()->Send("GET / HTTP/1.1\r\n");  // half a head
  }
  EXPECT_EQ(Get("/normal"), "path /normal");
}

TEST_F(HttpServerTest, RequestWithoutBodyLengthHasNoBody) {
  RawConnection conn(Addr());
  ASSERT_TRUE(conn.Send("POST /leer HTTP/1.1\r\nHost: x\r\n\r\n" + GetRequest("/danach")));
  std::string got = conn.ReadUntil("path /danach", 5s);
  // The empty body's answer is followed at once by the next one.
  EXPECT_NE(got.find("body HTTP/1.1 200"), std::string::npos) << got;
  EXPECT_NE(got.find("path /danach"), std::string::npos) << got;
}

}  // namespace
}  // namespace orv::server
