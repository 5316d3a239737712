// The handlers of the fourteen Discord commands: each decodes its arguments in the
// table's order and runs its body on the state's Discord client.
#pragma once

#include "commands/dispatcher.h"

namespace kestrum {

// Tasks.
void discord_send_text_command(CommandCall& call);
void send_drop_to_discord_friend_command(CommandCall& call);
void discord_list_friends_command(CommandCall& call);
void discord_refresh_friends_command(CommandCall& call);

// Inline.
void discord_sdk_status_command(CommandCall& call);
void discord_connect_command(CommandCall& call);
void discord_disconnect_command(CommandCall& call);
void discord_get_current_user_command(CommandCall& call);
void discord_set_favorite_command(CommandCall& call);
void discord_get_capabilities_command(CommandCall& call);
void discord_open_message_in_discord_command(CommandCall& call);
void discord_open_social_settings_command(CommandCall& call);
void get_discord_send_history_command(CommandCall& call);
void discord_get_rate_limit_state_command(CommandCall& call);

}  // namespace kestrum
