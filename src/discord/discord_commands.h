// The bodies of the Discord page commands; each answers the JSON the page receives or
// an AppError. The dispatcher decodes the arguments and supplies the shared state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/poisonable.h"
#include "core/result.h"
#include "db/sqlite.h"
#include "discord/client.h"
#include "discord/records.h"

namespace kestrum {

// The status; the three answer the bridge's own build mode and SDK version.
Result<OrderedJson> discord_sdk_status(DiscordClient& client);
Result<OrderedJson> discord_connect(DiscordClient& client);
Result<OrderedJson> discord_disconnect(DiscordClient& client);

Result<OrderedJson> discord_get_current_user(DiscordClient& client);  // a user, or null
Result<OrderedJson> discord_get_capabilities(DiscordClient& client);
Result<OrderedJson> discord_open_message_in_discord(DiscordClient& client, std::string_view message_id);
Result<OrderedJson> discord_open_social_settings(DiscordClient& client);
OrderedJson discord_get_rate_limit_state(DiscordClient& client);

// The bridge's friends with the stored favourites, filtered by `query` and ordered, as the
// answer's JSON text (a long list is never held as a JSON value).
Result<std::string> discord_list_friends(DiscordClient& client, Poisonable<Connection>& database,
                                         const std::optional<std::string>& query);
// Asks for a new snapshot (connected only) and answers the list as it stands now.
Result<std::string> discord_refresh_friends(DiscordClient& client, Poisonable<Connection>& database);
Result<OrderedJson> discord_set_favorite(Poisonable<Connection>& database, const DiscordFavoriteInput& input);
Result<OrderedJson> get_discord_send_history(Poisonable<Connection>& database);

// Confirmation, mentions neutralised, 1 to 2000 characters, then the send pipeline.
Result<OrderedJson> discord_send_text(DiscordClient& client, const DiscordDirectMessageInput& input);

}  // namespace kestrum
