/*
 * Passes direct messages and requests to open Discord views on to the SDK client. A send ends in
 * one event carrying the caller's request id, either at once when the bridge is not connected or
 * later from the SDK's answer, provided the core is still running.
 */
#include "core/bridge_tasks.h"
#include "core/bridge_text.h"

namespace kestrum::discord_bridge {

void send_message(const std::shared_ptr<BridgeCore>& core, uint64_t recipient_id, const std::string& text,
                  const std::string& request_id) {
  int32_t status;
  {
    // The status is copied so that the lock is free before emit calls out.
    std::lock_guard lock(core->state_mutex);
    status = core->status;
  }
  if (status != KESTRUM_BRIDGE_STATUS_CONNECTED) {
    core->emit(KESTRUM_BRIDGE_EVENT_MESSAGE_FAILED, not_connected_json(request_id));
    return;
  }
  std::weak_ptr<BridgeCore> weak = core;
  // The answer can come after this function returns, so the lambda copies `request_id` and holds
  // the core weakly.
  core->client->send_user_message(
      recipient_id, text, [weak, request_id](discord_sdk::ClientResult result, uint64_t message_id) {
        auto core = lock_running(weak);
        if (!core) return;  // the caller's own time-out ends its wait
        // A 429 is a rate limit whatever the result says about success.
        const uint32_t kind = result.status == 429 ? KESTRUM_BRIDGE_EVENT_MESSAGE_RATE_LIMITED
                              : result.successful  ? KESTRUM_BRIDGE_EVENT_MESSAGE_SENT
                                                   : KESTRUM_BRIDGE_EVENT_MESSAGE_FAILED;
        core->emit(kind, send_result_json(request_id, message_id, result));
      });
}

void open_message(const std::shared_ptr<BridgeCore>& core, uint64_t message_id) {
  // Both callbacks are empty: success and failure alike produce no event.
  core->client->open_message_in_discord(
      message_id, [] {}, [](discord_sdk::ClientResult) {});
}

void open_social_settings(const std::shared_ptr<BridgeCore>& core) {
  core->client->open_connected_games_settings_in_discord([](discord_sdk::ClientResult) {});
}

}  // namespace kestrum::discord_bridge
