/*
 * Decodes the arguments of each Discord command and passes them to the function that does the
 * work, then answers the call. Handlers that need the Discord client go through with_client, which
 * checks the state and the client first and picks the answer form from the body's result type. The
 * ones that only need the database or send a drop take the state themselves. Bodies run on the
 * thread that runs the handler, so the table's run mode decides where.
 */
#include "commands/discord_handlers.h"

#include <type_traits>

#include "app/app_state.h"
#include "app/send_drop_to_discord_friend.h"
#include "discord/client.h"
#include "discord/discord_commands.h"
#include "discord/discord_errors.h"
#include "discord/records.h"

namespace kestrum {
namespace {

// Runs `body` on the state's Discord client; a state built without one answers as a
// build without the SDK does.
template <class Body>
void with_client(CommandCall& call, Body body) {
  // When no state is registered the macro returns from with_client, not from the handler that
  // called it, so the with_client call has to be a handler's last step; anything after it would
  // run on an answered call.
  auto state = KESTRUM_STATE(call);
  if (!state->discord_client()) {
    return call.answer(Result<void>(
        fail(discord_error(errors::kDiscordSdkUnavailable, errors::kDiscordSdkUnavailableMessage, false))));
  }
  auto outcome = body(*state->discord_client(), *state);
  // Chosen at compile time: a body returning Result<std::string> has its text sent on as JSON,
  // while another result goes through the matching answer overload.
  if constexpr (std::is_same_v<decltype(outcome), Result<std::string>>) {
    call.answer_json_text(outcome);  // already JSON text
  } else {
    call.answer(outcome);
  }
}

}  // namespace

void discord_send_text_command(CommandCall& call) {
  auto input = KESTRUM_ARG(call, required_record_arg<DiscordDirectMessageInput>(
                                     call.args(), call.name(), "input", discord_direct_message_input_from_json));
  // Capturing input by reference holds because with_client runs the body before it returns.
  with_client(call, [&](DiscordClient& client, AppState&) { return discord_send_text(client, input); });
}

void send_drop_to_discord_friend_command(CommandCall& call) {
  auto request = KESTRUM_ARG(call, required_record_arg<SendDropToDiscordRequest>(call.args(), call.name(), "request",
                                                                                 send_drop_request_from_json));
  // The reference keeps the state alive until the command ends.
  auto state = KESTRUM_STATE(call);
  // Bypasses with_client, so no client check happens before the call.
  call.answer(send_drop_to_discord_friend(call.events(), state, request));
}

void discord_sdk_status_command(CommandCall& call) {
  with_client(call, [](DiscordClient& client, AppState&) { return discord_sdk_status(client); });
}

void discord_connect_command(CommandCall& call) {
  with_client(call, [](DiscordClient& client, AppState&) { return discord_connect(client); });
}

void discord_disconnect_command(CommandCall& call) {
  with_client(call, [](DiscordClient& client, AppState&) { return discord_disconnect(client); });
}

void discord_get_current_user_command(CommandCall& call) {
  with_client(call, [](DiscordClient& client, AppState&) { return discord_get_current_user(client); });
}

void discord_list_friends_command(CommandCall& call) {
  auto query = KESTRUM_ARG(call, optional_arg<std::string>(call.args(), call.name(), "query"));
  with_client(call, [&](DiscordClient& client, AppState& state) {
    // An absent query is passed on as an empty optional, not as an empty string.
    return discord_list_friends(client, state.database(), query);
  });
}

void discord_refresh_friends_command(CommandCall& call) {
  with_client(call,
              [](DiscordClient& client, AppState& state) { return discord_refresh_friends(client, state.database()); });
}

void discord_set_favorite_command(CommandCall& call) {
  auto input = KESTRUM_ARG(call, required_record_arg<DiscordFavoriteInput>(call.args(), call.name(), "input",
                                                                           discord_favorite_input_from_json));
  auto state = KESTRUM_STATE(call);
  // Works on the database alone, so it answers also in a state without a Discord client.
  call.answer(discord_set_favorite(state->database(), input));
}

void discord_get_capabilities_command(CommandCall& call) {
  with_client(call, [](DiscordClient& client, AppState&) { return discord_get_capabilities(client); });
}

void discord_open_message_in_discord_command(CommandCall& call) {
  auto message_id = KESTRUM_ARG(call, required_arg<std::string>(call.args(), call.name(), "messageId"));
  with_client(call,
              [&](DiscordClient& client, AppState&) { return discord_open_message_in_discord(client, message_id); });
}

void discord_open_social_settings_command(CommandCall& call) {
  with_client(call, [](DiscordClient& client, AppState&) { return discord_open_social_settings(client); });
}

void get_discord_send_history_command(CommandCall& call) {
  auto state = KESTRUM_STATE(call);
  call.answer(get_discord_send_history(state->database()));
}

void discord_get_rate_limit_state_command(CommandCall& call) {
  // Wrapped explicitly so that the outcome has the Result<OrderedJson> type that answer takes.
  with_client(
      call, [](DiscordClient& client, AppState&) { return Result<OrderedJson>(discord_get_rate_limit_state(client)); });
}

}  // namespace kestrum
