// Text from Word documents, real and damaged.
#include <gtest/gtest.h>

#include "store/store.h"
#include "support/temp_dir.h"
#include "zip_builder.h"

namespace orv::store {
namespace {

using testing::MakeDocx;
using testing::MakeZip;

std::string Fixture(const std::string& name) {
  return orv::testing::ReadText(std::string(ORV_SOURCE_DIR) + "/tests/store/fixtures/" + name);
}

TEST(DocxTextTest, ReadsADocumentMadeByAWordProcessor) {
  std::string docx = Fixture("bericht.docx");
  ASSERT_FALSE(docx.empty());
  Result<std::string> text = DocxText(docx);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text,
            "Sehr geehrte Frau Müller,\n"
            "Bericht für März & April:\terledigt\nZweite Zeile\n"
            " | Miete\n | 850 €\n"
            "Mit freundlichen Grüßen\n");
}

TEST(DocxTextTest, TurnsMarkupIntoText) {
  const struct {
    std::string body;
    std::string text;
  } cases[] = {
      {"<w:p><w:r><w:t>Hallo Welt</w:t></w:r></w:p><w:tbl><w:tr>"
       "<w:tc><w:p><w:r><w:t>A</w:t></w:r></w:p></w:tc>"
       "<w:tc><w:p><w:r><w:t>B</w:t></w:r></w:p></w:tc></w:tr></w:tbl>",
       "Hallo Welt\n | A\n | B\n"},
      {"<w:p><w:r><w:t xml:space=\"preserve\"> a </w:t><w:tab/><w:t>b</w:t><w:br/>"
       "<w:t>&lt;c&gt; &#228;</w:t></w:r></w:p>",
       " a \tb\n<c> ä\n"},
      {"<w:p><x:tab xmlns:x=\"urn:x\"/><tab/><w:t><![CDATA[<roh>]]></w:t></w:p>", "\t\t<roh>\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    Result<std::string> text = DocxText(MakeDocx(c.body));
    ASSERT_TRUE(text.ok()) << c.body;
    EXPECT_EQ(*text, c.text) << c.body;
  }
}

TEST(DocxTextTest, OnlyTheTextWordShowsWithChangesAccepted) {
  const struct {
    const char* name;
    std::string body;
    std::string text;
  } cases[] = {
      {"deleted text", "<w:p><w:r><w:t>bleibt</w:t></w:r><w:del><w:r><w:delText>weg</w:delText></w:r></w:del></w:p>",
       "bleibt\n"},
      {"a tab and a break inside deleted text",
       "<w:p><w:del><w:r><w:tab/><w:br/><w:delText>x</w:delText></w:r></w:del><w:r><w:t>a</w:t></w:r></w:p>", "a\n"},
      {"inserted text counts", "<w:p><w:ins><w:r><w:t>neu</w:t></w:r></w:ins></w:p>", "neu\n"},
      {"text moved away", "<w:p><w:moveFrom><w:r><w:t>alt</w:t></w:r></w:moveFrom><w:moveTo><w:r><w:t>hier</w:t></w:r></w:moveTo></w:p>",
       "hier\n"},
      {"field code and its result",
       "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>3</w:t></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
       "3\n"},
      {"tab-stop definitions",
       "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/><w:tab w:val=\"right\" w:pos=\"9000\"/></w:tabs></w:pPr>"
       "<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>",
       "a\tb\n"},
      {"hidden run", "<w:p><w:r><w:rPr><w:vanish/></w:rPr><w:t>versteckt</w:t></w:r><w:r><w:t>sichtbar</w:t></w:r></w:p>",
       "sichtbar\n"},
      {"vanish switched off", "<w:p><w:r><w:rPr><w:vanish w:val=\"0\"/></w:rPr><w:t>da</w:t></w:r></w:p>", "da\n"},
  };
  for (const auto& c : cases) {
    Result<std::string> text = DocxText(MakeDocx(c.body));
    ASSERT_TRUE(text.ok()) << c.name;
    EXPECT_EQ(*text, c.text) << c.name;
  }
}

TEST(DocxTextTest, EntitiesBeyondThePredefinedOnesAreNeverExpanded) {
  // Each level multiplies the text by ten: 10^7 copies without the guard.
  std::string dtd = "<!DOCTYPE w:document [<!ENTITY a0 \"lol\">";
  for (int i = 1; i <= 7; ++i) {
    dtd += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) dtd += "&a" + std::to_string(i - 1) + ";";
    dtd += "\">";
  }
  dtd += "]>";
  std::string document = "<?xml version=\"1.0\"?>" + dtd +
                         "<w:document xmlns:w=\"urn:w\"><w:body><w:p><w:t>&a7;</w:t></w:p></w:body></w:document>";
  Result<std::string> text = DocxText(MakeZip({{"word/document.xml", document}}));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->find("lol"), std::string::npos);
  EXPECT_LT(text->size(), 100u);
}

TEST(DocxTextTest, NestingAndTextAreBounded) {
  // Two million nested elements compress to a few kilobytes.
  std::string deep = "<w:document xmlns:w=\"urn:w\"><w:body><w:p><w:r><w:t>oben</w:t></w:r></w:p>";
  for (int i = 0; i < 200'000; ++i) deep += "<a><b><c><d><e><f><g><h><i><j>";
  Result<std::string> text = DocxText(MakeZip({{"word/document.xml", deep}}));
  deep.clear();
  deep.shrink_to_fit();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "oben\n");

  // 1.8 MB of text: the first mebibyte is kept, cut at a character's start.
  std::string many = "<w:document xmlns:w=\"urn:w\"><w:body><w:p><w:r><w:t>x";
  for (int i = 0; i < 600'000; ++i) many += "äb";
  many += "</w:t></w:r></w:p></w:body></w:document>";
  text = DocxText(MakeZip({{"word/document.xml", many}}));
  ASSERT_TRUE(text.ok());
  EXPECT_LE(text->size(), 1u << 20);
  EXPECT_GE(text->size(), (1u << 20) - 3);
  EXPECT_EQ(text->substr(0, 4), "xäb");
  EXPECT_TRUE(text->ends_with("b") || text->ends_with("ä")) << "never inside a character";
}

TEST(DocxTextTest, KeepsTheTextBeforeAnXmlError) {
  std::string broken = R"(<w:document xmlns:w="urn:w"><w:body><w:p><w:t>gut</w:t></w:p>)"
                       R"(<w:p><w:t>auch &unbekannt; weg</w:t></w:p></w:body></w:document>)";
  Result<std::string> text = DocxText(MakeZip({{"word/document.xml", broken}}));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "gut\nauch ");

  // A document cut short ends like any other.
  text = DocxText(MakeZip({{"word/document.xml", "<w:p><w:t>halb"}}));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "halb");
}

TEST(DocxTextTest, RefusesWhatIsNoWordArchive) {
  Result<std::string> no_zip = DocxText("Das ist nur Text.");
  ASSERT_FALSE(no_zip.ok());
  EXPECT_FALSE(no_zip.error().message().empty());

  Result<std::string> no_document = DocxText(MakeZip({{"word/other.xml", "<a/>"}, {"Word/document.xml", "<a/>"}}));
  ASSERT_FALSE(no_document.ok());
  EXPECT_EQ(no_document.error().message(), "kein Dokumentinhalt");

  EXPECT_FALSE(DocxText("").ok());
}

TEST(DocxTextTest, SurvivesTruncatedArchives) {
  std::string docx = Fixture("bericht.docx");
  ASSERT_FALSE(docx.empty());
  // Every cut either fails or gives a beginning of the full text.
  const std::string full = *DocxText(docx);
  for (size_t cut = 0; cut < docx.size(); cut += 97) {
    Result<std::string> text = DocxText(std::string_view(docx).substr(0, cut));
    if (text.ok()) {
      EXPECT_EQ(full.compare(0, text->size(), *text), 0) << cut;
    }
  }
}

TEST(DocxTextTest, ReadsAtMostSixtyFourMebibytesOfTheDocument) {
  // 70 MiB of empty paragraphs compress to little; the text stops near the
  // cut, one line break per paragraph read.
  const std::string paragraph = "<w:p w:rsidR=\"" + std::string(63, '0') + "\"/>";  // 80 bytes
  ASSERT_EQ(paragraph.size(), 80u);
  std::string document = "<w:document xmlns:w=\"urn:w\"><w:body>";
  while (document.size() < (70u << 20)) document += paragraph;
  document += "</w:body></w:document>";
  std::string zip = MakeZip({{"word/document.xml", document}});
  document.clear();
  document.shrink_to_fit();
  Result<std::string> text = DocxText(zip);
  ASSERT_TRUE(text.ok());
  EXPECT_NEAR(static_cast<double>(text->size()), (64 << 20) / 80.0, 2.0);
}

TEST(DocxTextTest, AnEntryClaimingGigabytesIsNotTrusted) {
  // The sizes in both headers claim 4 GiB; the data is a few bytes.
  std::string zip = MakeZip({{"word/document.xml", "<w:p><w:t>klein</w:t></w:p>"}});
  auto patch = [&](size_t at) { zip.replace(at, 4, "\xff\xff\xff\xfe", 4); };
  size_t local = zip.find("PK\x03\x04");
  size_t central = zip.find("PK\x01\x02");
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  patch(local + 22);
  patch(central + 24);
  Result<std::string> text = DocxText(zip);
  if (text.ok()) {
    EXPECT_LE(text->size(), 64u);
  }
}

}  // namespace
}  // namespace orv::store
