/*
 * Fills a table of callables that forward to the linked C functions of the bridge, so callers need
 * only the table and not the C header. Handles travel through it as void pointers and are cast
 * back on each call, while texts are rewrapped between two pointer-and-length structs. It holds no
 * state, and each call builds a new table.
 */
#include "discord/native_bridge.h"

#include <kestrum_discord_bridge.h>

namespace kestrum {
namespace {

// The cast is unchecked, so `h` must be a pointer that `create` returned.
BridgeHandle* handle(void* h) { return static_cast<BridgeHandle*>(h); }
// Only the pointer and length are carried over, not the bytes. The memory stays the bridge's and
// goes back to it through `free_string`.
BridgeText ours(BridgeString s) { return {s.data, s.len}; }

}  // namespace

BridgeApi native_bridge_api() {
  BridgeApi api;
  api.create = [](std::uint64_t id, BridgeEventCallbackFn callback, void* user_data) -> void* {
    return kestrum_discord_bridge_create(id, callback, user_data);
  };
  api.destroy = [](void* h) { kestrum_discord_bridge_destroy(handle(h)); };
  api.is_valid = [](void* h) { return kestrum_discord_bridge_is_valid(handle(h)); };
  api.status = [](void* h) -> std::int32_t { return kestrum_discord_bridge_status(handle(h)); };
  api.build_info_json = [](void* h) { return ours(kestrum_discord_bridge_build_info_json(handle(h))); };
  api.capabilities_json = [](void* h) { return ours(kestrum_discord_bridge_capabilities_json(handle(h))); };
  api.current_user_json = [](void* h) { return ours(kestrum_discord_bridge_current_user_json(handle(h))); };
  api.friends_json = [](void* h) { return ours(kestrum_discord_bridge_friends_json(handle(h))); };
  api.refresh_token = [](void* h) { return ours(kestrum_discord_bridge_refresh_token(handle(h))); };
  // Rebuilds the bridge's own struct, so the text must carry the same pointer and length it was
  // received with.
  api.free_string = [](BridgeText text) {
    kestrum_discord_bridge_free_string(BridgeString{text.data, static_cast<std::size_t>(text.len)});
  };
  api.authorize = [](void* h) { return kestrum_discord_bridge_authorize(handle(h)); };
  api.resume = [](void* h, const char* token) { return kestrum_discord_bridge_resume(handle(h), token); };
  api.disconnect = [](void* h) { return kestrum_discord_bridge_disconnect(handle(h)); };
  api.refresh_friends = [](void* h) { return kestrum_discord_bridge_refresh_friends(handle(h)); };
  api.send_text = [](void* h, const char* recipient, const char* text, const char* request_id) {
    return kestrum_discord_bridge_send_text(handle(h), recipient, text, request_id);
  };
  api.open_message = [](void* h, const char* id) { return kestrum_discord_bridge_open_message(handle(h), id); };
  api.open_social_settings = [](void* h) { return kestrum_discord_bridge_open_social_settings(handle(h)); };
  return api;
}

}  // namespace kestrum
