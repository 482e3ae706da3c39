// Every route that reads a JSON body refuses what it cannot take: text that
// is no JSON (with the decoder's own description), a body that is no object,
// and a field of the wrong type. Nothing is changed by a refused request.
#include <gtest/gtest.h>

#include "server/route_test_util.h"
#include "server/test_server.h"
#include "standin.h"
#include "support/downloads.h"
#include "support/env.h"
#include "sys/desktop.h"

namespace orv::server {
namespace {

using testing::Decode;
using testing::TestServer;

constexpr char kNoObject[] = "ungültige Anfrage: ein JSON-Objekt wird erwartet";

// What the decoder says about `text`, as a route passes it on.
std::string DecoderMessage(const std::string& text) {
  Result<Json> decoded = json::DecodeFirst(text);
  EXPECT_FALSE(decoded.ok()) << text;
  return decoded.ok() ? "" : "ungültige Anfrage: " + decoded.error().message();
}

class RequestBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::SetEnv("ORVANDELLE_API_URL", api.BaseURL().c_str());
    // Never into the user's own downloads folder.
    ASSERT_EQ(sys::Downloads(), downloads.path());
  }

  httplib::Result Send(const std::string& method, const std::string& path,
                       const std::string& body) {
    httplib::Client& c = ts.client();
    if (method == "PATCH") return c.Patch(path, body, "application/json");
    return c.Post(path, body, "application/json");
  }

  // Everything a refused request could have changed.
  Json Snapshot() {
    Json chats = Json::array();
    for (const Json& summary : Decode(ts.client().Get("/api/chats"))) {
      chats.push_back(Decode(ts.client().Get("/api/chats/" + summary["id"].get<std::string>())));
    }
    Json files = Json::array();
    for (const std::string& name : testing::ListNames(downloads.path())) files.push_back(name);
    return {{"state", Decode(ts.client().Get("/api/state"))},
            {"chats", chats},
            {"projects", Decode(ts.client().Get("/api/projects"))},
            {"mcp", Decode(ts.client().Get("/api/mcp"))["config"]},
            {"downloads", files}};
  }

  standin::Standin api;
  testing::TempDir home;
  testing::ScopedDownloads downloads{home.path()};
  TestServer ts;
};

TEST_F(RequestBodyTest, RefusedBodiesChangeNothing) {
  ASSERT_EQ(Decode(ts.client().Post("/api/key", R"({"key":"sk-ant-kept-0123456789"})",
                                    "application/json"))["has_key"],
            true);
  std::string chat = Decode(ts.client().Post("/api/chats", "{}", "application/json"))["id"];
  std::string project =
      Decode(ts.client().Post("/api/projects", R"({"name":"P"})", "application/json"))["id"];

  // Per route: a field of the wrong type and what the answer says about it.
  struct Route {
    std::string method, path;
    std::string wrong_field, message;
  } routes[] = {
      {"POST", "/api/key", R"({"key":5})", "ungültige Anfrage: „key“ muss ein Text sein"},
      // Settings of the wrong type are ignored as a whole (see the settings test).
      {"POST", "/api/settings", "", ""},
      {"POST", "/api/share", R"({"text":5})", "ungültige Anfrage: „text“ muss ein Text sein"},
      {"POST", "/api/save", R"({"name":"a.txt","content":["x"]})",
       "ungültige Anfrage: „content“ muss ein Text sein"},
      {"PATCH", "/api/chats/" + chat, R"({"title":"Neu","starred":"ja"})",
       "ungültige Anfrage: „starred“ muss true oder false sein"},
      {"POST", "/api/chats/" + chat + "/send", R"({"text":"Hallo","files":"abc"})",
       "ungültige Anfrage: „files“ muss eine Liste sein"},
      {"PATCH", "/api/projects/" + project, R"({"name":"Neu","instructions":5})",
       "ungültige Anfrage: „instructions“ muss ein Text sein"},
      {"POST", "/api/projects/" + project + "/files", R"({"id":5})",
       "ungültige Anfrage: „id“ muss ein Text sein"},
      {"POST", "/api/mcp", R"({"config":{"mcpServers":{}}})",
       "ungültige Anfrage: „config“ muss ein Text sein"},
      {"POST", "/api/mcp/confirm", R"({"id":"abc","approve":"ja"})",
       "ungültige Anfrage: „approve“ muss true oder false sein"},
  };
  const Json before = Snapshot();
  for (const Route& route : routes) {
    struct Case {
      std::string body, error;
    };
    std::vector<Case> cases = {
        {"{\"key\":", DecoderMessage("{\"key\":")},
        {"nicht json", DecoderMessage("nicht json")},
        {"{\"a\":1,}", DecoderMessage("{\"a\":1,}")},
        {"[]", kNoObject},
        {"\"x\"", kNoObject},
        {"5", kNoObject},
    };
    if (!route.wrong_field.empty()) cases.push_back({route.wrong_field, route.message});
    for (const Case& c : cases) {
      httplib::Result res = Send(route.method, route.path, c.body);
      ASSERT_TRUE(res) << route.path << " " << c.body;
      EXPECT_EQ(res->status, 400) << route.path << " " << c.body;
      EXPECT_EQ(Decode(res)["error"], c.error) << route.path << " " << c.body;
    }
  }
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(Decode(ts.client().Get("/api/share"))["share"], nullptr);
}

}  // namespace
}  // namespace orv::server
