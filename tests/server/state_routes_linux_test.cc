// The key routes with the Linux keyring.
#include <gtest/gtest.h>

#include "secret/test_keyring.h"
#include "server/state_routes_test.h"

namespace orv::server {
namespace {

using testing::Decode;

// Removing a key the locked keyring holds fails and says where the key is;
// the key stays in use.
TEST_F(StateRoutesTest, KeyRemovalFromALockedKeyringIsReported) {
  testing::TestKeyring keyring;
  ASSERT_TRUE(keyring.ok());
  const std::string good = "sk-ant-in-the-ring-0123";
  ASSERT_EQ(Decode(Post("/api/key", {{"key", good}}))["has_key"], true);
  keyring.LockDefaultCollection();

  auto res = Post("/api/key", {{"key", ""}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(Decode(res)["error"],
            "Schlüssel konnte nicht entfernt werden: Der Schlüssel liegt noch im gesperrten "
            "Schlüsselbund deines Linux-Kontos. Entsperre den Schlüsselbund und entferne den "
            "Schlüssel dann erneut.");
  EXPECT_EQ(ts.server().APIKey(), good);
  EXPECT_EQ(State()["has_key"], true);
  EXPECT_EQ(keyring.CountItems(ts.dir()), 1u);
}

}  // namespace
}  // namespace orv::server
