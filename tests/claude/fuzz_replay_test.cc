// Replays the fuzz seeds through the fuzz target's checks (no crash, same
// outcome whatever the chunks).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "support/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(StreamParserFuzzCorpus, ReplaysEverySeed) {
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ORV_SOURCE_DIR "/fuzz/corpus")) {
    std::string bytes = orv::testing::ReadText(entry.path().string());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
