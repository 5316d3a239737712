/*
 * Turns page commands into calls on the DiscordClient, the database or both, and their results
 * into JSON. A failing step wrapped in KESTRUM_TRY ends the command with that step's error, so the
 * steps after it do not run. The friends list draws on both sources: the friends come from the
 * bridge, the favourites from the database, and they are joined here before filtering and sorting.
 */
#include "discord/discord_commands.h"

#include "db/discord_records.h"
#include "discord/discord_errors.h"
#include "discord/discord_ids.h"
#include "discord/friends.h"
#include "discord/messages.h"

namespace kestrum {

Result<OrderedJson> discord_sdk_status(DiscordClient& client) {
  // The bridge's own mode: only a bridge over the real SDK says "real", so a stand-in or a
  // build without the SDK never claims one beside its own sdkVersion.
  return discord_sdk_status_to_json(KESTRUM_TRY(client.status()));
}

Result<OrderedJson> discord_connect(DiscordClient& client) {
  // connect only starts a sign-in, so the status read right after it may not show a connection
  // yet.
  KESTRUM_TRY(client.connect());
  return discord_sdk_status_to_json(KESTRUM_TRY(client.status()));
}

Result<OrderedJson> discord_disconnect(DiscordClient& client) {
  KESTRUM_TRY(client.disconnect());
  return discord_sdk_status_to_json(KESTRUM_TRY(client.status()));
}

Result<OrderedJson> discord_get_current_user(DiscordClient& client) {
  auto user = KESTRUM_TRY(client.current_user());
  return user ? discord_user_to_json(*user) : OrderedJson(nullptr);
}

Result<OrderedJson> discord_get_capabilities(DiscordClient& client) {
  return discord_capabilities_to_json(KESTRUM_TRY(client.capabilities()));
}

Result<OrderedJson> discord_open_message_in_discord(DiscordClient& client, std::string_view message_id) {
  KESTRUM_TRY(client.open_message(message_id));
  return OrderedJson(nullptr);
}

Result<OrderedJson> discord_open_social_settings(DiscordClient& client) {
  KESTRUM_TRY(client.open_social_settings());
  return OrderedJson(nullptr);
}

OrderedJson discord_get_rate_limit_state(DiscordClient& client) {
  return discord_rate_limit_state_to_json(client.rate_limit_state());
}

Result<std::string> discord_list_friends(DiscordClient& client, Poisonable<Connection>& database,
                                         const std::optional<std::string>& query) {
  // The bridge is asked before the database is locked, and the inner block drops the lock before
  // the names are normalised and sorted, so a long list does not hold up other users of the
  // database.
  auto friends = KESTRUM_TRY(client.bridge_friends());
  std::unordered_set<std::string> favorites;
  {
    auto connection = KESTRUM_TRY(database.lock());
    favorites = KESTRUM_TRY(list_discord_favorites(*connection));
  }
  // Has to come before the sort, which puts favourites first.
  apply_favorites(friends, favorites);
  return discord_friends_json_text(filter_and_sort_friends(std::move(friends), query.value_or("")));
}

Result<std::string> discord_refresh_friends(DiscordClient& client, Poisonable<Connection>& database) {
  KESTRUM_TRY(client.request_friends_refresh());
  return discord_list_friends(client, database, std::nullopt);
}

Result<OrderedJson> discord_set_favorite(Poisonable<Connection>& database, const DiscordFavoriteInput& input) {
  // Called for its check alone: the number is dropped and the id is passed on as it came, since
  // apply_favorites matches ids as text.
  KESTRUM_TRY(parse_discord_id(input.user_id));
  auto connection = KESTRUM_TRY(database.lock());
  KESTRUM_TRY(set_discord_favorite(*connection, input.user_id, input.favorite));
  return OrderedJson(nullptr);
}

Result<OrderedJson> get_discord_send_history(Poisonable<Connection>& database) {
  std::vector<DiscordSendRecord> sends;
  {
    auto connection = KESTRUM_TRY(database.lock());
    sends = KESTRUM_TRY(list_discord_sends(*connection));
  }
  OrderedJson out = OrderedJson::array();
  for (auto& send : sends) out.push_back(discord_send_record_to_json(std::move(send)));
  return out;
}

Result<OrderedJson> discord_send_text(DiscordClient& client, const DiscordDirectMessageInput& input) {
  if (!input.user_confirmed) {
    return fail(discord_error(errors::kDiscordConfirmationRequired, errors::kDiscordConfirmationRequiredMessage));
  }
  // The length is checked on the neutralised text because that is what gets sent, not the page's
  // input.
  const std::string content = neutralize_mentions(input.content);
  KESTRUM_TRY(check_message_length(content));
  // Blocks until Discord answers or the confirmation wait runs out.
  auto sent = KESTRUM_TRY(client.send_direct_message(input.recipient_id, content));
  return discord_send_text_result_to_json({std::move(sent.message_id), sent.retry_after_seconds});
}

}  // namespace kestrum
