// Linux only: libcurl is opened at run time.
#include "claude/libcurl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace orv::claude {
namespace {

using std::chrono::milliseconds;

// A request still under way while the process exits (a model refresh, say)
// must not find the opened library destroyed under it.
TEST(LibcurlTest, StaysOpenWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread([] {
          for (;;) {
            if (!OpenLibcurl().ok()) std::abort();
          }
        }).detach();
        std::this_thread::sleep_for(milliseconds(20));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orv::claude
