#include "sdk/sample_account.h"

namespace kestrum::discord_sdk::fake {

// Signed in at once, with two friends.
std::shared_ptr<FakeSdk> sample_account() {
  auto sdk = std::make_shared<FakeSdk>();
  sdk->set_relationships({
      {kRelationshipFriend, kRelationshipNone, User{2, "ada", "Ada", "", kUserOnline}},
      {kRelationshipFriend, kRelationshipFriend, User{3, "grace", "Grace", "", kUserIdle}},
  });
  return sdk;
}

}  // namespace kestrum::discord_sdk::fake
