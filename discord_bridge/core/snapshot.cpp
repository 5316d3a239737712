/*
 * Turns what the Discord client reports into cached JSON texts for the user and the friends, and
 * emits an event when one of them differs from the last. Status, relationship and user callbacks
 * each stop when lock_running yields no core. What remains leads to publish_snapshot, which
 * rebuilds both texts whole instead of patching them. Status reports also set session_live and
 * decide when the caches are reset.
 */
#include <string>

#include "core/bridge_tasks.h"
#include "core/bridge_text.h"

namespace kestrum::discord_bridge {
namespace {

// Streaming counts as online and invisible as offline; a blocked user and values outside the enum
// end as "unknown".
std::string_view presence_of(int32_t status) {
  switch (status) {
    case discord_sdk::kUserOnline:
    case discord_sdk::kUserStreaming:
      return "online";
    case discord_sdk::kUserOffline:
    case discord_sdk::kUserInvisible:
      return "offline";
    case discord_sdk::kUserIdle:
      return "idle";
    case discord_sdk::kUserDoNotDisturb:
      return "doNotDisturb";
    default:
      return "unknown";
  }
}

std::string describe_user(discord_sdk::Client& client, const discord_sdk::User& user) {
  const std::string avatar = client.avatar_url(user, discord_sdk::kImageGif, discord_sdk::kImageWebp);
  return user_json(user.id, user.username, user.display_name, avatar);
}

}  // namespace

void publish_snapshot(BridgeCore& core) {
  // A session that ended keeps no user or friends, whatever its connection still reports.
  if (!core.client || !core.running.load() || !core.connection_is_current()) return;
  discord_sdk::Client& client = *core.client;

  // Without a current user the text stays kNoUser, so signing out still compares as a change.
  std::string user_text(kNoUser);
  if (auto user = client.current_user()) user_text = describe_user(client, *user);

  std::string friends_text = "[";
  std::size_t count = 0;
  for (const discord_sdk::Relationship& relationship : client.relationships()) {
    const bool discord_friend = relationship.discord_type == discord_sdk::kRelationshipFriend;
    const bool game_friend = relationship.game_type == discord_sdk::kRelationshipFriend;
    // Friendship on either side is enough, but an entry without user data is skipped, as there is
    // nothing to describe.
    if ((!discord_friend && !game_friend) || !relationship.user) continue;
    const std::string_view kind = discord_friend && game_friend ? "discordAndGame"
                                  : discord_friend              ? "discord"
                                                                : "game";
    // Counts only the entries written, so it places the commas and also gives the event's number:
    // two friends and one skipped entry give one comma and a count of 2.
    if (count++ > 0) friends_text += ',';
    friends_text +=
        friend_json(describe_user(client, *relationship.user), kind, presence_of(relationship.user->status));
  }
  friends_text += ']';

  bool user_changed;
  bool friends_changed;
  {
    std::lock_guard lock(core.state_mutex);
    // Both comparisons must come before the moves below, which empty the new texts into the cache.
    user_changed = user_text != core.current_user_json;
    friends_changed = friends_text != core.friends_json;
    core.current_user_json = std::move(user_text);
    core.friends_json = std::move(friends_text);
  }
  // Emitted after the lock is released, because the event callback may call back into the bridge
  // and read these caches.
  if (user_changed) core.emit(KESTRUM_BRIDGE_EVENT_USER_CHANGED, kUserChanged);
  if (friends_changed) core.emit(KESTRUM_BRIDGE_EVENT_FRIENDS_CHANGED, count_json(count));
}

void on_status_changed(const std::weak_ptr<BridgeCore>& weak, int32_t status, int32_t error, int32_t error_detail) {
  auto core = lock_running(weak);
  if (!core || status < 0 || status > discord_sdk::kStatusHttpWait) return;
  // The reports of a connection asked for before the session ended (or before the present
  // one began) are about no session of ours.
  if (!core->connection_is_current()) return;
  {
    std::lock_guard lock(core->state_mutex);
    // Any status but ready clears the flag, so reconnecting (4) ends liveness while the caches
    // stay.
    core->session_live = status == discord_sdk::kStatusReady;
  }
  if (status == discord_sdk::kStatusDisconnected) {
    // The reset comes before the event, so a listener that reads the caches on hearing it finds
    // them already reset.
    core->reset_caches();
    core->emit_state(KESTRUM_BRIDGE_STATUS_DISCONNECTED, {});
  } else if (status == discord_sdk::kStatusReady) {
    core->emit_state(KESTRUM_BRIDGE_STATUS_CONNECTED, {});
    publish_snapshot(*core);
  } else if (error != 0) {
    core->emit_state(KESTRUM_BRIDGE_STATUS_ERROR, "Discord connection error " + std::to_string(error_detail));
  }
}

void on_relationships_changed(const std::weak_ptr<BridgeCore>& weak) {
  if (auto core = lock_running(weak)) publish_snapshot(*core);
}

void on_user_updated(const std::weak_ptr<BridgeCore>& weak, uint64_t user_id) {
  auto core = lock_running(weak);
  if (!core || !core->connection_is_current()) return;
  publish_snapshot(*core);
  core->emit(KESTRUM_BRIDGE_EVENT_USER_UPDATED, user_id_json(user_id));
}

}  // namespace kestrum::discord_bridge
