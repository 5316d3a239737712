// The work the bridge does on its worker thread: queued tasks and the handlers
// of SDK callbacks. Handlers hold only a weak reference to the core.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/bridge_core.h"
#include "core/secret_text.h"

namespace kestrum::discord_bridge {

// The core when it still exists and is running, else null.
inline std::shared_ptr<BridgeCore> lock_running(const std::weak_ptr<BridgeCore>& weak) {
  auto core = weak.lock();
  if (!core || !core->running.load() || !core->client) return nullptr;
  return core;
}

// Sign-in and session tokens.
void sign_in(const std::shared_ptr<BridgeCore>& core);
void resume_session(const std::shared_ptr<BridgeCore>& core, SecretText refresh_token);
void disconnect_session(const std::shared_ptr<BridgeCore>& core);
void on_token_expired(const std::weak_ptr<BridgeCore>& weak);

// Connection state and snapshots.
void on_status_changed(const std::weak_ptr<BridgeCore>& weak, int32_t status, int32_t error, int32_t error_detail);
void on_relationships_changed(const std::weak_ptr<BridgeCore>& weak);
void on_user_updated(const std::weak_ptr<BridgeCore>& weak, uint64_t user_id);
void publish_snapshot(BridgeCore& core);

// Direct messages and Discord views.
void send_message(const std::shared_ptr<BridgeCore>& core, uint64_t recipient_id, const std::string& text,
                  const std::string& request_id);
void open_message(const std::shared_ptr<BridgeCore>& core, uint64_t message_id);
void open_social_settings(const std::shared_ptr<BridgeCore>& core);

}  // namespace kestrum::discord_bridge
