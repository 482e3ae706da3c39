// The instance record and the claim on a data folder, the same on both
// systems: one holder at a time, free again once the holder lets go.
#include <gtest/gtest.h>

#include <memory>

#include "app/instance.h"
#include "support/temp_dir.h"

namespace orv::app {
namespace {

using testing::TempDir;

TEST(InstanceTest, FolderClaimHasOneHolderAtATime) {
  TempDir data;
  auto first = std::make_unique<FolderClaim>(data.path());
  FolderClaim second(data.path());
  EXPECT_TRUE(first->held());
  EXPECT_FALSE(second.held());
  EXPECT_TRUE(second.possible());
  EXPECT_FALSE(second.Take());
  first.reset();
  EXPECT_TRUE(second.Take());
  EXPECT_TRUE(second.held());
}

TEST(InstanceTest, RecordIsWrittenAndRemoved) {
  TempDir data;
  ASSERT_TRUE(WriteInstance(data.path(), {"127.0.0.1:4711", "0123456789abcdef0123456789abcdef"}).ok());
  EXPECT_EQ(testing::ReadText(data.Sub("instance.json")),
            R"({"addr":"127.0.0.1:4711","token":"0123456789abcdef0123456789abcdef"})");
  RemoveInstance(data.path());
  EXPECT_FALSE(testing::Exists(data.Sub("instance.json")));
}

}  // namespace
}  // namespace orv::app
