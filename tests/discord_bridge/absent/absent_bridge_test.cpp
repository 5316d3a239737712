// The shipped build has no Discord SDK: its bridge says so and refuses all work.
#include <gtest/gtest.h>

#include <string>

#include "kestrum_discord_bridge.h"

namespace {

// Copies by length before freeing, since the text belongs to the bridge's allocation and must not
// be read after the free call.
std::string take(BridgeString text) {
  std::string out(text.data, text.len);
  kestrum_discord_bridge_free_string(text);
  return out;
}

// A global counter, because the bridge is created with null user data and the callback has nowhere
// else to count.
int events = 0;
void count_event(void*, uint32_t, const char*, size_t) { ++events; }

TEST(AbsentBridge, SaysThereIsNoSdkAndRefusesWork) {
  // Creation succeeds without an SDK, so callers get a valid handle and learn of the absence from
  // the status and build info.
  BridgeHandle* handle = kestrum_discord_bridge_create(1234, &count_event, nullptr);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(kestrum_discord_bridge_is_valid(handle));
  const int32_t status = kestrum_discord_bridge_status(handle);
  // Must lie outside 1 to 6, the codes the other tests use for real connection states.
  EXPECT_TRUE(status < 1 || status > 6) << status;
  EXPECT_EQ(take(kestrum_discord_bridge_build_info_json(handle)), R"({"mode":"absent","sdkVersion":null})");
  EXPECT_EQ(take(kestrum_discord_bridge_capabilities_json(handle)),
            R"({"friendsList":false,"directTextMessages":false,"directAttachments":false,)"
            R"("messageHistory":false,"presence":false})");
  EXPECT_EQ(take(kestrum_discord_bridge_current_user_json(handle)), "null");
  EXPECT_EQ(take(kestrum_discord_bridge_friends_json(handle)), "[]");
  EXPECT_EQ(take(kestrum_discord_bridge_refresh_token(handle)), "");

  EXPECT_FALSE(kestrum_discord_bridge_authorize(handle));
  EXPECT_FALSE(kestrum_discord_bridge_resume(handle, "token"));
  EXPECT_FALSE(kestrum_discord_bridge_disconnect(handle));
  EXPECT_FALSE(kestrum_discord_bridge_refresh_friends(handle));
  EXPECT_FALSE(kestrum_discord_bridge_send_text(handle, "1", "hi", "r"));
  EXPECT_FALSE(kestrum_discord_bridge_open_message(handle, "1"));
  EXPECT_FALSE(kestrum_discord_bridge_open_social_settings(handle));
  // Refused calls must leave the status as it was.
  EXPECT_EQ(kestrum_discord_bridge_status(handle), status);
  kestrum_discord_bridge_destroy(handle);
  // Checked after destroy, so an event sent during shutdown would be counted too.
  EXPECT_EQ(events, 0);
}

}  // namespace
