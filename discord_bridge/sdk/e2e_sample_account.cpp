#include "sdk/sample_account.h"

namespace kestrum::discord_sdk::fake {

// The end-to-end program's account: enough friends for a search to narrow the list and
// for one to be starred while others stay, in several presences.
std::shared_ptr<FakeSdk> sample_account() {
  auto sdk = std::make_shared<FakeSdk>();
  sdk->set_relationships({
      {kRelationshipFriend, kRelationshipNone, User{1001, "atlas", "Atlas", "", kUserOnline}},
      {kRelationshipFriend, kRelationshipFriend, User{1002, "birch", "Birch", "", kUserIdle}},
      {kRelationshipFriend, kRelationshipNone, User{1003, "cedar", "Cedar", "", kUserOffline}},
      {kRelationshipFriend, kRelationshipNone, User{1004, "dune", "Dune", "", kUserDoNotDisturb}},
  });
  return sdk;
}

}  // namespace kestrum::discord_sdk::fake
