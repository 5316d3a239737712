#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "sdk/sample_account.h"

namespace kestrum::discord_sdk::fake {

namespace {

// Each direct message the program sends, as "recipient,text" with line breaks written as
// \n, one a line, appended to `path` as it is sent: the test reads what reached the SDK.
void record_sends(std::shared_ptr<FakeSdk> sdk, std::string path) {
  std::thread([sdk = std::move(sdk), path = std::move(path)] {
    for (std::size_t count = 1;; ++count) {
      while (!sdk->wait_for_call("send_user_message", count)) {
      }
      std::string line = sdk->calls_named("send_user_message").at(count - 1).args;
      for (std::size_t at = 0; (at = line.find('\n', at)) != std::string::npos; at += 2) line.replace(at, 1, "\\n");
      if (std::FILE* file = std::fopen(path.c_str(), "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
      }
    }
  }).detach();
}

}  // namespace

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
  if (const char* path = std::getenv("KESTRUM_E2E_DISCORD_SENDS")) record_sends(sdk, path);
  return sdk;
}

}  // namespace kestrum::discord_sdk::fake
