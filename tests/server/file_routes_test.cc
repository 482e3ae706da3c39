#include <filesystem>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "server/route_test_util.h"
#include "server/test_server.h"
#include "support/downloads.h"
#include "sys/desktop.h"

namespace orv::server {
namespace {

using testing::Decode;
using testing::TestServer;
using testing::Upload;

constexpr char kRefused[] = "{\"error\":\"Datei zu groß (höchstens 30 MB) oder fehlt\"}\n";

class FileRoutesTest : public ::testing::Test {
 protected:
  // Never into the user's own downloads folder.
  void SetUp() override { ASSERT_EQ(sys::Downloads(), downloads.path()); }

  std::string Downloads() const { return downloads.path(); }
  httplib::Result Save(const Json& body) {
    return ts.client().Post("/api/save", json::Encode(body), "application/json");
  }

  // A user folder whose name is not ASCII, holding no downloads folder yet:
  // the first save makes it, in the path's own encoding.
  static std::string UserFolder(const testing::TempDir& temp) {
    const std::string user = temp.Sub("Jürgen");
    std::filesystem::create_directory(testing::FsPath(user));
    return user;
  }

  testing::TempDir temp;
  const std::string home = UserFolder(temp);
  testing::ScopedDownloads downloads{home};
  TestServer ts;
};

TEST_F(FileRoutesTest, UploadAndServe) {
  Json ref = Decode(Upload(ts.client(), "notiz.txt", "Hallo <b>Welt</b>"));
  EXPECT_EQ(ref["name"], "notiz.txt");
  EXPECT_EQ(ref["kind"], "text");
  EXPECT_EQ(ref["size"], 17);
  std::string path = "/api/files/" + ref["id"].get<std::string>();

  for (const std::string& p : {path, path + "/roh"}) {
    auto res = ts.client().Get(p.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "Hallo <b>Welt</b>");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "sandbox");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "private, max-age=86400");
  }
  EXPECT_EQ(ts.client().Delete(path.c_str())->status, 200);  // any method

  auto missing = ts.client().Get("/api/files/0123456789abcdef01");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(Decode(missing)["error"], "Datei nicht gefunden");
}

TEST_F(FileRoutesTest, MarkupIsServedAsPlainText) {
  auto res = Upload(ts.client(), "seite.html", "<html><script>alert(1)</script></html>");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  Json ref = Decode(res);
  auto served = ts.client().Get(("/api/files/" + ref["id"].get<std::string>()).c_str());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(served->get_header_value("Content-Security-Policy"), "sandbox");
}

TEST_F(FileRoutesTest, UploadLimitAndMissingPart) {
  struct Case {
    const char* name;
    httplib::Result res;
  } cases[] = {
      {"31 MiB file", Upload(ts.client(), "gross.txt", std::string(31 << 20, 'a'))},
      {"part not named file", Upload(ts.client(), "a.txt", "Inhalt", "datei")},
      {"part named file without a file name", Upload(ts.client(), "", "Inhalt")},
      {"no multipart form", ts.client().Post("/api/files", "{}", "application/json")},
      {"broken multipart form",
       ts.client().Post("/api/files", "--x\r\nkaputt", "multipart/form-data; boundary=x")},
  };
  for (Case& c : cases) {
    ASSERT_TRUE(c.res) << c.name;
    EXPECT_EQ(c.res->status, 400) << c.name;
    EXPECT_EQ(c.res->body, kRefused) << c.name;
  }
  // The connection and the server stay usable, and a file under the limit is taken.
  Json ref = Decode(Upload(ts.client(), "gross.txt", std::string(29 << 20, 'a')));
  EXPECT_EQ(ref["size"], 29 << 20);
}

TEST_F(FileRoutesTest, SaveCleansNames) {
  struct Case {
    std::string wished, written;
  } cases[] = {
      {"..\\..\\etc/passwd", "passwd"},
      {"a:b*c?.txt", "a_b_c_.txt"},
      {"a\x01\x02" "b\n\t.txt", "a_b_.txt"},
      {"", "orvandelle.txt"},
      {"..", "orvandelle (2).txt"},
      {"ordner/", "ordner"},
      {" <x> ", "_x_"},
  };
  for (const Case& c : cases) {
    Json saved = Decode(Save({{"name", c.wished}, {"content", "x"}}));
    EXPECT_EQ(saved["name"], c.written) << c.wished;
    EXPECT_EQ(saved["path"], Downloads() + "/" + c.written) << c.wished;
    EXPECT_EQ(testing::ReadText(Downloads() + "/" + c.written), "x") << c.wished;
  }
  EXPECT_FALSE(testing::Exists(home + "/etc"));
}

TEST_F(FileRoutesTest, SaveNeverReplacesAFile) {
  std::vector<std::string> names;
  for (const char* wished : {"bericht.pdf", "bericht.pdf", "bericht.pdf", "archiv.tar.gz",
                             "archiv.tar.gz", ".bashrc", ".bashrc", "ohne", "ohne"}) {
    names.push_back(Decode(Save({{"name", wished}, {"content", wished}}))["name"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"bericht.pdf", "bericht (2).pdf", "bericht (3).pdf",
                                             "archiv.tar.gz", "archiv.tar (2).gz", ".bashrc",
                                             " (2).bashrc", "ohne", "ohne (2)"}));
  // A folder of the wished name counts as taken.
  ASSERT_TRUE(std::filesystem::create_directory(testing::FsPath(Downloads() + "/bild.png")));
  EXPECT_EQ(Decode(Save({{"name", "bild.png"}}))["name"], "bild (2).png");
  EXPECT_EQ(testing::ReadText(Downloads() + "/bericht.pdf"), "bericht.pdf");
}

TEST_F(FileRoutesTest, SaveBase64) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\x01", 10);
  Json saved = Decode(Save({{"name", "bild.png"},
                            {"content", "data:image/png;base64," + Base64Encode(png)},
                            {"base64", true}}));
  EXPECT_EQ(testing::ReadText(saved["path"]), png);
  saved = Decode(Save({{"name", "roh.bin"}, {"content", Base64Encode("abc")}, {"base64", true}}));
  EXPECT_EQ(testing::ReadText(saved["path"]), "abc");

  // Only the one text an encoder writes is taken: no blanks or line breaks,
  // "=" only at the end and only as much as the length asks for.
  for (const char* content : {"YWJj\nZGVm", "YWJjZA", "data:,YW Jj", "YWJj!", "QQ=A", "====",
                              "Q===", " QQ== ", "QQ==\n", "QR==", "data:,QQ=A"}) {
    auto res = Save({{"name", "kaputt.bin"}, {"content", content}, {"base64", true}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << content;
  }
  EXPECT_FALSE(testing::Exists(Downloads() + "/kaputt.bin"));

  // A body or a field of the wrong type writes nothing.
  for (const char* body : {"[]", R"({"name":"kaputt.bin","content":"QQ==","base64":"ja"})",
                           R"({"name":["kaputt.bin"],"content":"x"})", "{\"name\""}) {
    auto res = ts.client().Post("/api/save", body, "application/json");
    ASSERT_TRUE(res) << body;
    EXPECT_EQ(res->status, 400) << body;
  }
  EXPECT_FALSE(testing::Exists(Downloads() + "/kaputt.bin"));
  EXPECT_FALSE(testing::Exists(Downloads() + "/orvandelle.txt"));
}

// Whether a candidate exists cannot be told when the folder is no folder:
// the search ends with the system's error instead of going on.
TEST_F(FileRoutesTest, SaveEndsWhenTheFolderIsUnusable) {
  testing::WriteText(Downloads(), "keine Ablage");
  auto res = Save({{"name", "a.txt"}, {"content", "x"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_NE(Decode(res)["error"].get<std::string>().find("a.txt"), std::string::npos);
}

}  // namespace
}  // namespace orv::server
