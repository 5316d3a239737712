// The C interface. Nothing thrown inside may cross it: every function catches
// and answers its refusal value.
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "core/bridge_core.h"
#include "core/bridge_tasks.h"
#include "core/bridge_text.h"
#include "kestrum_discord_bridge.h"

using namespace kestrum::discord_bridge;
namespace sdk = kestrum::discord_sdk;

static_assert(sizeof(size_t) == 8, "BridgeString's length is a 64-bit size");

namespace {

constexpr std::size_t kMaxMessageBytes = 8000;

BridgeString copy_text(std::string_view text) noexcept {
  char* data = new (std::nothrow) char[text.size() + 1];
  if (data == nullptr) return BridgeString{nullptr, 0};
  if (!text.empty()) std::memcpy(data, text.data(), text.size());
  data[text.size()] = '\0';
  return BridgeString{data, text.size()};
}

// Copies a text under the mutex that guards it.
BridgeString copy_guarded(std::mutex& mutex, const std::string& text) noexcept {
  std::lock_guard lock(mutex);
  return copy_text(text);
}

// Queues work for a handle with an SDK behind it; false on any refusal.
template <typename Work>
bool queue(BridgeHandle* handle, Work work) noexcept {
  if (handle == nullptr || !has_sdk(handle)) return false;
  try {
    auto core = core_of(handle);
    return post_task(handle, [core = std::move(core), work = std::move(work)]() mutable { work(core); });
  } catch (...) {
    return false;
  }
}

}  // namespace

extern "C" {

BridgeHandle* kestrum_discord_bridge_create(uint64_t application_id, BridgeEventCallback callback,
                                            void* user_data) noexcept {
  try {
    const sdk::Backend backend = sdk::backend();
    std::shared_ptr<sdk::Client> client;
    if (backend.has_sdk) {
      client = sdk::make_client();
      if (!client) return nullptr;
    }
    return create_bridge(application_id, callback, user_data, std::move(client));
  } catch (...) {
    return nullptr;
  }
}

void kestrum_discord_bridge_destroy(BridgeHandle* handle) noexcept {
  if (handle != nullptr) destroy_bridge(handle);
}

bool kestrum_discord_bridge_is_valid(const BridgeHandle* handle) noexcept { return handle != nullptr; }

BridgeStatus kestrum_discord_bridge_status(const BridgeHandle* handle) noexcept {
  if (handle == nullptr) return KESTRUM_BRIDGE_STATUS_ERROR;
  auto core = core_of(handle);
  std::lock_guard lock(core->state_mutex);
  return core->status;
}

BridgeString kestrum_discord_bridge_build_info_json(const BridgeHandle* handle) noexcept {
  if (handle == nullptr) return copy_text(kNullHandleBuildInfo);
  return copy_text(sdk::backend().build_info_json);
}

BridgeString kestrum_discord_bridge_capabilities_json(const BridgeHandle* handle) noexcept {
  return copy_text(handle != nullptr && has_sdk(handle) ? kCapabilities : kNoCapabilities);
}

BridgeString kestrum_discord_bridge_current_user_json(const BridgeHandle* handle) noexcept {
  if (handle == nullptr) return copy_text(kNoUser);
  auto core = core_of(handle);
  return copy_guarded(core->state_mutex, core->current_user_json);
}

BridgeString kestrum_discord_bridge_friends_json(const BridgeHandle* handle) noexcept {
  if (handle == nullptr) return copy_text(kNoFriends);
  auto core = core_of(handle);
  return copy_guarded(core->state_mutex, core->friends_json);
}

BridgeString kestrum_discord_bridge_refresh_token(const BridgeHandle* handle) noexcept {
  if (handle == nullptr) return copy_text({});
  auto core = core_of(handle);
  return copy_guarded(core->token_mutex, core->refresh_token);
}

void kestrum_discord_bridge_free_string(BridgeString text) noexcept { delete[] text.data; }

bool kestrum_discord_bridge_authorize(BridgeHandle* handle) noexcept {
  if (handle == nullptr || core_of(handle)->application_id == 0) return false;
  return queue(handle, [](const std::shared_ptr<BridgeCore>& core) { sign_in(core); });
}

bool kestrum_discord_bridge_resume(BridgeHandle* handle, const char* refresh_token) noexcept {
  if (handle == nullptr || refresh_token == nullptr || refresh_token[0] == '\0') return false;
  if (core_of(handle)->application_id == 0) return false;
  try {
    return queue(
        handle, [token = SecretText(std::string_view(refresh_token))](const std::shared_ptr<BridgeCore>& core) mutable {
          resume_session(core, std::move(token));
        });
  } catch (...) {
    return false;
  }
}

bool kestrum_discord_bridge_disconnect(BridgeHandle* handle) noexcept {
  if (handle == nullptr || !has_sdk(handle)) return false;
  core_of(handle)->reset_caches();
  return queue(handle, [](const std::shared_ptr<BridgeCore>& core) { disconnect_session(core); });
}

bool kestrum_discord_bridge_refresh_friends(BridgeHandle* handle) noexcept {
  return queue(handle, [](const std::shared_ptr<BridgeCore>& core) { publish_snapshot(*core); });
}

bool kestrum_discord_bridge_send_text(BridgeHandle* handle, const char* recipient_id, const char* text,
                                      const char* request_id) noexcept {
  if (handle == nullptr || recipient_id == nullptr || text == nullptr || request_id == nullptr) return false;
  const auto recipient = parse_discord_id(recipient_id);
  const std::size_t text_bytes = strnlen(text, kMaxMessageBytes + 1);
  if (!recipient || text_bytes == 0 || text_bytes > kMaxMessageBytes || request_id[0] == '\0') return false;
  try {
    return queue(handle,
                 [recipient = *recipient, message = std::string(text, text_bytes), request = std::string(request_id)](
                     const std::shared_ptr<BridgeCore>& core) { send_message(core, recipient, message, request); });
  } catch (...) {
    return false;
  }
}

bool kestrum_discord_bridge_open_message(BridgeHandle* handle, const char* message_id) noexcept {
  if (handle == nullptr || message_id == nullptr) return false;
  const auto id = parse_discord_id(message_id);
  if (!id) return false;
  return queue(handle, [id = *id](const std::shared_ptr<BridgeCore>& core) { open_message(core, id); });
}

bool kestrum_discord_bridge_open_social_settings(BridgeHandle* handle) noexcept {
  return queue(handle, [](const std::shared_ptr<BridgeCore>& core) { open_social_settings(core); });
}

}  // extern "C"
