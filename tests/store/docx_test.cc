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
  // 70 MiB of paragraphs compress to little; the text stops near the cut.
  const std::string paragraph = "<w:p><w:t>Zeile</w:t></w:p>";  // 27 bytes
  std::string document = "<w:document xmlns:w=\"urn:w\"><w:body>";
  while (document.size() < (70u << 20)) document += paragraph;
  document += "</w:body></w:document>";
  std::string zip = MakeZip({{"word/document.xml", document}});
  document.clear();
  document.shrink_to_fit();
  Result<std::string> text = DocxText(zip);
  ASSERT_TRUE(text.ok());
  const size_t lines = text->size() / 6;  // "Zeile\n"
  EXPECT_NEAR(static_cast<double>(lines), (64 << 20) / 27.0, 2.0);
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
