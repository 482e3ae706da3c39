#include "core/log.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv {
namespace {

// The log is emptied at start and lines are appended after that, on every
// system (Windows opens it for appending and for cutting).
TEST(LogTest, TruncateEmptiesTheFileAndLinesAppend) {
  testing::TempDir tmp;
  std::string path = tmp.Sub("orvandelle.log");
  testing::WriteText(path, "alte Zeile\n");
  ASSERT_TRUE(log::OpenFile(path).ok());
  log::Line("eins");
  EXPECT_NE(testing::ReadText(path).find("alte Zeile\n"), std::string::npos);
  log::Truncate();
  log::Line("zwei");
  log::Line("drei");
  std::string text = testing::ReadText(path);
  EXPECT_EQ(text.find("alte Zeile"), std::string::npos) << text;
  EXPECT_EQ(text.find("eins"), std::string::npos) << text;
  EXPECT_LT(text.find(" zwei\n"), text.find(" drei\n")) << text;
  EXPECT_TRUE(text.ends_with(" drei\n")) << text;
}

}  // namespace
}  // namespace orv
