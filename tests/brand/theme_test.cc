// Colours, theme packs, the palette for the interface and the choice between
// the built-in and the downloaded pack.
#include <gtest/gtest.h>

#include "brand/company.h"
#include "brand/theme.h"
#include "brand/zip_maker.h"
#include "support/temp_dir.h"

namespace orv::brand {
namespace {

using testing::MakePack;
using testing::MakeZip;
using testing::TempDir;
using testing::WriteText;

const Edition kAcme{"acme", "https://feed.example/"};

std::string PackJSON(int version, const std::string& company = "acme",
                     const std::string& extra = "") {
  return R"({"schema":1,"version":)" + std::to_string(version) + R"(,"company":{"id":")" +
         company + R"(","name":"ACME GmbH"},"programs":{"Orvandelle":{"png":"icons/o.png"}})" +
         extra + "}";
}

std::string Hex(Color c) {
  char buf[8];
  snprintf(buf, sizeof buf, "%02x%02x%02x", c.r, c.g, c.b);
  return buf;
}

TEST(ColorTest, OnlySixHexDigitsAreAColour) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: not a colour
  } cases[] = {
      {"#0A0B0C", "0a0b0c"},
      {"  #0A0B0C \n", "0a0b0c"},
      {"abcdef", "abcdef"},
      {"#abc", nullptr},
      {"red", nullptr},
      {"", nullptr},
      {"##112233", nullptr},
      {"#1122334", nullptr},
      {"#11223g", nullptr},
      {"rgb(1,2,3)", nullptr},
      {"#112233; } body { display: none", nullptr},
      {"#112233\"><script>alert(1)</script>", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<Color> got = ParseColor(c.text);
    if (c.want == nullptr) {
      EXPECT_FALSE(got) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(Hex(*got), c.want) << c.text;
      EXPECT_EQ(got->a, 255);
    }
  }
}

TEST(ColorTest, MixCutsTowardZero) {
  Palette d = DefaultTheme().palette;
  EXPECT_EQ(Hex(Mix(d.surface, d.line, 0.35f)), "111a2b");
  EXPECT_EQ(Hex(Mix(Color{255, 255, 255, 0}, Color{0, 0, 0, 0}, 0.5f)), "7f7f7f");
  EXPECT_EQ(Mix(Color{1, 2, 3, 0}, Color{1, 2, 3, 0}, 0.5f).a, 255);
}

TEST(PackTest, ReadsNameVersionPaletteAndIcon) {
  Result<Theme> t = ParsePack(
      MakePack(PackJSON(7, "acme", R"(,"base":{"bg":" #0A0B0C ","surface":"#202020",)"
                                   R"("line":"#404040","accent":"#abc","accent3":"red",)"
                                   R"("text_dim":"#010203","surface2":"#ffffff"})"),
               "\x89PNG-Bytes"),
      "acme");
  ASSERT_TRUE(t.ok()) << t.error().message();
  Palette d = DefaultTheme().palette;
  EXPECT_EQ(t->company_name, "ACME GmbH");
  EXPECT_EQ(t->version, 7);
  EXPECT_EQ(t->icon, "\x89PNG-Bytes");
  EXPECT_EQ(Hex(t->palette.bg), "0a0b0c");
  EXPECT_EQ(Hex(t->palette.text_dim), "010203");
  EXPECT_EQ(t->palette.accent, d.accent) << "three digits keep the default";
  EXPECT_EQ(t->palette.accent3, d.accent3) << "a colour name keeps the default";
  EXPECT_EQ(t->palette.text, d.text) << "a missing colour keeps the default";
  EXPECT_EQ(Hex(t->palette.surface2), "2b2b2b") << "computed, never read from the pack";
}

TEST(PackTest, RefusedPacks) {
  struct Case {
    const char* name;
    std::string zip;
    const char* error;  // nullptr: any error
  } cases[] = {
      {"no zip", "nicht einmal ein Archiv", nullptr},
      {"no theme.json", MakeZip({{"icons/o.png", "x"}}), nullptr},
      {"theme.json is a link", MakeZip({{"theme.json", "/etc/passwd", true}}), nullptr},
      {"schema 2", MakePack(R"({"schema":2,"version":1,"company":{"id":"acme"}})"),
       "unbekanntes Theme-Format"},
      {"schema missing", MakePack(R"({"version":1,"company":{"id":"acme"}})"),
       "unbekanntes Theme-Format"},
      {"schema as text", MakePack(R"({"schema":"1","version":1,"company":{"id":"acme"}})"),
       "unbekanntes Theme-Format"},
      {"colour not a text", MakePack(PackJSON(1, "acme", R"(,"base":{"bg":5})")),
       "unbekanntes Theme-Format"},
      {"no JSON", MakePack("schema: 1"), "unbekanntes Theme-Format"},
      {"other company", MakePack(PackJSON(1, "other")), "Theme gehört zu einer anderen Firma"},
      {"id differs in case", MakePack(PackJSON(1, "ACME")), "Theme gehört zu einer anderen Firma"},
  };
  for (const Case& c : cases) {
    Result<Theme> t = ParsePack(c.zip, "acme");
    ASSERT_FALSE(t.ok()) << c.name;
    if (c.error != nullptr) {
      EXPECT_EQ(t.error().message(), c.error) << c.name;
    }
  }
}

TEST(PackTest, IconThatCannotBeReadMeansNoIcon) {
  std::string json = PackJSON(1);
  EXPECT_EQ(ParsePack(MakeZip({{"theme.json", json}}), "acme")->icon, "");
  EXPECT_EQ(ParsePack(MakeZip({{"theme.json", json}, {"icons/o.png", "/etc/passwd", true}}),
                      "acme")
                ->icon,
            "")
      << "a link is never followed";
}

TEST(CSSTest, PaletteOnlyForANamedCompanyInACompanyEdition) {
  Result<Theme> t = ParsePack(MakePack(PackJSON(1, "acme", R"(,"base":{"text_dim":"#010203"})")),
                              "acme");
  ASSERT_TRUE(t.ok());
  std::optional<std::map<std::string, std::string>> css = CSS(*t, kAcme);
  ASSERT_TRUE(css);
  EXPECT_EQ(*css, (std::map<std::string, std::string>{{"accent", "#00e5ff"},
                                                      {"accent2", "#7c4dff"},
                                                      {"accent3", "#ff2bd6"},
                                                      {"bg", "#050912"},
                                                      {"line", "#1c2a42"},
                                                      {"surface", "#0c1220"},
                                                      {"surface2", "#111a2b"},
                                                      {"text", "#e8eef6"},
                                                      {"text-dim", "#010203"}}));
  EXPECT_FALSE(CSS(*t, Edition{})) << "standard edition";
  EXPECT_FALSE(CSS(*t, Edition{"acme", "http://feed.example/"})) << "a feed without TLS";
  Theme unnamed = *t;
  unnamed.company_name = "";
  EXPECT_FALSE(CSS(unnamed, kAcme));
  EXPECT_FALSE(CSS(DefaultTheme(), kAcme));
}

TEST(LoadTest, ChoosesBetweenBuiltInAndDownloadedPack) {
  struct Case {
    const char* name;
    Edition edition;
    int built_in;    // version of the built-in pack, 0: none, -1: unusable
    int downloaded;  // the same for "theme.zip" in the data folder
    int64_t want;    // the version in use, 0: the default theme
  } cases[] = {
      {"equal versions: built-in", kAcme, 3, 3, 3},
      {"newer download", kAcme, 3, 4, 4},
      {"older download", kAcme, 3, 2, 3},
      {"only built-in", kAcme, 5, 0, 5},
      {"only downloaded", kAcme, 0, 2, 2},
      {"unusable built-in", kAcme, -1, 2, 2},
      {"unusable download", kAcme, 3, -1, 3},
      {"nothing", kAcme, 0, 0, 0},
      {"standard edition ignores packs", Edition{}, 3, 4, 0},
      {"http feed: no company edition", Edition{"acme", "http://feed.example/"}, 3, 4, 0},
  };
  for (const Case& c : cases) {
    TempDir data;
    auto pack = [](int version) {
      return version < 0 ? MakePack(PackJSON(9, "other")) : MakePack(PackJSON(version));
    };
    std::string built_in = pack(c.built_in);
    std::optional<std::string_view> built_in_view;
    if (c.built_in != 0) built_in_view = built_in;
    if (c.downloaded != 0) WriteText(data.Sub("theme.zip"), pack(c.downloaded));
    Theme t = Load(c.edition, data.path(), built_in_view);
    EXPECT_EQ(t.version, c.want) << c.name;
    if (c.want == 0) {
      EXPECT_EQ(t.palette, DefaultTheme().palette) << c.name;
    }
    EXPECT_EQ(t.company_name, c.want == 0 ? "" : "ACME GmbH") << c.name;
  }
}

}  // namespace
}  // namespace orv::brand
