#include "brand/zip_maker.h"

#include <gtest/gtest.h>
#include <zip.h>

#include "support/temp_dir.h"

namespace orv::testing {

std::string MakeZip(const std::vector<ZipMember>& members) {
  TempDir dir;
  std::string path = dir.Sub("a.zip");
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(z, nullptr) << "zip_open " << error;
  for (const ZipMember& m : members) {
    zip_source_t* source = zip_source_buffer(z, m.bytes.data(), m.bytes.size(), 0);
    zip_int64_t index = zip_file_add(z, m.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      ADD_FAILURE() << m.name << ": " << zip_strerror(z);
      zip_source_free(source);
      continue;
    }
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index),
                             m.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    // Unix file types as archivers record them, whatever the system.
    zip_uint32_t mode = m.symlink ? (0120000 | 0777) : (0100000 | 0755);
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     mode << 16);
  }
  EXPECT_EQ(zip_close(z), 0);
  return ReadText(path);
}

std::string MakePack(const std::string& json, const std::string& icon) {
  return MakeZip({{"theme.json", json}, {"icons/o.png", icon}});
}

}  // namespace orv::testing
