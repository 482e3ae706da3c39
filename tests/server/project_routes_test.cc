#include <gtest/gtest.h>

#include "server/route_test_util.h"
#include "server/test_server.h"

namespace orv::server {
namespace {

using testing::Decode;
using testing::TestServer;

class ProjectRoutesTest : public ::testing::Test {
 protected:
  httplib::Result Send(const char* method, const std::string& path, const Json& body = nullptr) {
    httplib::Client& c = ts.client();
    std::string text = json::Encode(body);
    std::string m = method;
    if (m == "GET") return c.Get(path.c_str());
    if (m == "POST") return c.Post(path.c_str(), text, "application/json");
    if (m == "PATCH") return c.Patch(path.c_str(), text, "application/json");
    if (m == "PUT") return c.Put(path.c_str(), text, "application/json");
    return c.Delete(path.c_str());
  }
  Json Create(const std::string& name) {
    return Decode(Send("POST", "/api/projects", {{"name", name}, {"description", " Notizen "}}));
  }
  std::string UploadText(const std::string& name) {
    return Decode(testing::Upload(ts.client(), name, "Inhalt"))["id"];
  }

  TestServer ts;
};

TEST_F(ProjectRoutesTest, CreateListChangeDelete) {
  auto blank = Send("POST", "/api/projects", {{"name", "   "}});
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->status, 400);
  EXPECT_EQ(blank->body, "{\"error\":\"Name fehlt\"}\n");

  Json project = Create("  Bericht ");
  EXPECT_EQ(project["name"], "Bericht");
  EXPECT_EQ(project["description"], "Notizen");
  EXPECT_EQ(project["instructions"], "");
  EXPECT_EQ(project["files"], Json::array());
  EXPECT_EQ(project["created"], project["updated"]);
  std::string path = "/api/projects/" + project["id"].get<std::string>();

  Json list = Decode(Send("GET", "/api/projects"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], project);
  EXPECT_EQ(Decode(Send("GET", path)), project);

  // An empty name is ignored; description and instructions are taken as sent.
  Json changed = Decode(Send("PATCH", path,
                             {{"name", ""}, {"description", ""}, {"instructions", " Sei kurz "}}));
  EXPECT_EQ(changed["name"], "Bericht");
  EXPECT_EQ(changed["description"], "");
  EXPECT_EQ(changed["instructions"], " Sei kurz ");
  EXPECT_EQ(changed["created"], project["created"]);
  EXPECT_NE(changed["updated"], project["updated"]);
  changed = Decode(Send("PATCH", path, {{"name", " Neu "}, {"description", nullptr}}));
  EXPECT_EQ(changed["name"], "Neu");
  EXPECT_EQ(changed["instructions"], " Sei kurz ");
  EXPECT_EQ(Decode(Send("GET", path)), changed);

  auto broken = ts.client().Patch(path.c_str(), "{", "application/json");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 400);

  EXPECT_EQ(Decode(Send("DELETE", path)), (Json{{"ok", true}}));
  auto gone = Send("GET", path);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
  EXPECT_EQ(gone->body, "{\"error\":\"Projekt nicht gefunden\"}\n");
}

TEST_F(ProjectRoutesTest, UnknownProjectsAndRoutes) {
  std::string path = "/api/projects/" + Create("P")["id"].get<std::string>();
  struct Case {
    const char* method;
    std::string path;
    std::string error;
  } cases[] = {
      {"GET", "/api/projects/0123456789abcdef01", "Projekt nicht gefunden"},
      {"DELETE", "/api/projects/0123456789abcdef01/files/0123456789abcdef02",
       "Projekt nicht gefunden"},
      {"PUT", path, "unbekannt"},
      {"POST", path, "unbekannt"},
      {"GET", path + "/files", "unbekannt"},
      {"DELETE", path + "/files", "unbekannt"},
      {"GET", path + "/andere", "unbekannt"},
      {"GET", "/api/projects/XYZ", "unbekannt"},
  };
  for (const Case& c : cases) {
    auto res = Send(c.method, c.path);
    ASSERT_TRUE(res) << c.method << " " << c.path;
    EXPECT_EQ(res->status, 404) << c.method << " " << c.path;
    EXPECT_EQ(Decode(res)["error"], c.error) << c.method << " " << c.path;
  }
}

TEST_F(ProjectRoutesTest, ProjectFiles) {
  Json project = Create("P");
  std::string path = "/api/projects/" + project["id"].get<std::string>();
  std::string a = UploadText("a.txt");
  std::string b = UploadText("b.txt");

  Send("POST", path + "/files", {{"id", a}});
  Json changed = Decode(Send("POST", path + "/files", {{"id", b}, {"name", "ignored"}}));
  ASSERT_EQ(changed["files"].size(), 2u);
  EXPECT_EQ(changed["files"][0]["id"], a);
  EXPECT_EQ(changed["files"][1]["name"], "b.txt");
  EXPECT_EQ(Decode(Send("GET", path)), changed);

  auto unknown = Send("POST", path + "/files", {{"id", "0123456789abcdef01"}});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 400);
  EXPECT_EQ(Decode(unknown)["error"], "Datei nicht gefunden");

  // Removing an identifier the project does not hold still counts as a change.
  Json same = Decode(Send("DELETE", path + "/files/0123456789abcdef01"));
  EXPECT_EQ(same["files"], changed["files"]);
  EXPECT_NE(same["updated"], changed["updated"]);

  Json removed = Decode(Send("DELETE", path + "/files/" + a));
  ASSERT_EQ(removed["files"].size(), 1u);
  EXPECT_EQ(removed["files"][0]["id"], b);
  EXPECT_EQ(Decode(Send("GET", path))["files"], removed["files"]);
  // The attachment itself stays until the clean-up.
  EXPECT_EQ(ts.client().Get(("/api/files/" + a).c_str())->status, 200);
}

}  // namespace
}  // namespace orv::server
