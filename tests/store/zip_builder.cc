#include "zip_builder.h"

#include <zip.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv::store::testing {

std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  orv::testing::TempDir dir;
  const std::string path = dir.Sub("archiv.zip");
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr) << "zip_open: " << error;
  if (archive == nullptr) return "";
  for (const auto& [name, content] : entries) {
    // The source must stay valid until zip_close, which the copy held by
    // `entries` guarantees.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  EXPECT_EQ(zip_close(archive), 0);
  return orv::testing::ReadText(path);
}

std::string MakeDocx(const std::string& body) {
  const std::string document =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
      body + "</w:body></w:document>";
  return MakeZip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", document}});
}

}  // namespace orv::store::testing
