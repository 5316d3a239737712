// The native bridge as the integration reaches it: a table of its C functions. The
// program fills it with the real bridge; tests plug in a scripted one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrum {

// A text copied out by the bridge; released once through BridgeApi::free_string.
struct BridgeText {
  char* data = nullptr;
  std::uint64_t len = 0;
};

// Called on the bridge's worker thread: user data, event kind (1..8), JSON bytes, length.
using BridgeEventCallbackFn = void (*)(void* user_data, std::uint32_t kind, const char* json, std::size_t len);

// The bridge's status numbers (3 is connected).
inline constexpr std::int32_t kBridgeStatusConnected = 3;

struct BridgeApi {
  void* (*create)(std::uint64_t application_id, BridgeEventCallbackFn callback, void* user_data) = nullptr;
  void (*destroy)(void* handle) = nullptr;
  bool (*is_valid)(void* handle) = nullptr;
  std::int32_t (*status)(void* handle) = nullptr;
  BridgeText (*build_info_json)(void* handle) = nullptr;
  BridgeText (*capabilities_json)(void* handle) = nullptr;
  BridgeText (*current_user_json)(void* handle) = nullptr;
  BridgeText (*friends_json)(void* handle) = nullptr;
  BridgeText (*refresh_token)(void* handle) = nullptr;
  void (*free_string)(BridgeText text) = nullptr;
  bool (*authorize)(void* handle) = nullptr;
  bool (*resume)(void* handle, const char* refresh_token) = nullptr;
  bool (*disconnect)(void* handle) = nullptr;
  bool (*refresh_friends)(void* handle) = nullptr;
  bool (*send_text)(void* handle, const char* recipient_id, const char* message, const char* request_id) = nullptr;
  bool (*open_message)(void* handle, const char* message_id) = nullptr;
  bool (*open_social_settings)(void* handle) = nullptr;
};

}  // namespace kestrum
