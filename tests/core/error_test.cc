#include "core/error.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(ErrorTest, WrapPutsCauseTextInPlaceAndKeepsCause) {
  Error cause("Verbindung verloren", ErrorCode::kCancelled);
  Error wrapped = Error::Wrap(cause, "Anfrage an {} gescheitert: {}", std::string("Claude"));
  // The cause's text is the first placeholder.
  EXPECT_EQ(wrapped.message(), "Anfrage an Verbindung verloren gescheitert: Claude");
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->message(), "Verbindung verloren");
  EXPECT_TRUE(wrapped.Is(ErrorCode::kCancelled));
  EXPECT_FALSE(wrapped.Is(ErrorCode::kNotFound));
}

TEST(ErrorTest, ResultHoldsValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = Error("kaputt");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "kaputt");
  EXPECT_EQ(bad.status().message(), "kaputt");
  EXPECT_TRUE(Status::OK().ok());
}

}  // namespace
}  // namespace orv
