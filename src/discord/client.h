// The host-side owner of the Discord connection: configuration, the bridge, the
// waiting direct messages, the rate limit and the saved session. Built once as the
// last part of the application state; the bridge's events arrive on its worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/credential_store.h"
#include "core/event_sink.h"
#include "core/result.h"
#include "discord/bridge_api.h"
#include "discord/records.h"

namespace kestrum {

inline constexpr std::string_view kDiscordApplicationIdVariable = "KESTRUM_DISCORD_APPLICATION_ID";
inline constexpr std::string_view kDiscordRedirectUriVariable = "KESTRUM_DISCORD_REDIRECT_URI";
inline constexpr std::string_view kDiscordRedirectUri = "http://127.0.0.1/callback";
// The credential-store entry of the saved session (the refresh token).
inline constexpr std::string_view kDiscordRefreshTokenEntry = "discord-social-sdk:refresh-token";

// The outcome of a confirmed direct message.
struct SentMessage {
  std::string message_id;
  std::optional<float> retry_after_seconds;
};

// A value of the variable (nullopt when unset): one optional "+", ASCII digits, no
// overflow, not zero. Unset gives `default_id` (which may be absent).
Result<std::optional<std::uint64_t>> parse_discord_application_id(std::optional<std::string_view> value,
                                                                  std::optional<std::uint64_t> default_id);
// nullopt (unset) gives the fixed URI; any value must equal it byte for byte.
Result<std::string> parse_discord_redirect_uri(std::optional<std::string_view> value);

// The same, from the process environment and the build's default application id.
Result<std::optional<std::uint64_t>> discord_application_id_from_env();
Result<std::string> discord_redirect_uri_from_env();

struct DiscordClientOptions {
  // The monotonic clock of the rate limit.
  std::function<std::chrono::steady_clock::time_point()> monotonic_now = [] {
    return std::chrono::steady_clock::now();
  };
  // How long a direct message waits for Discord's confirmation.
  std::chrono::milliseconds confirmation_wait = std::chrono::seconds(30);
  // Runs when that wait has run out, before the send is withdrawn (tests hold a
  // confirmation until this moment).
  std::function<void()> on_confirmation_wait_elapsed;
};

class DiscordClient {
 public:
  struct Shared;  // the parts the event callback shares with the client

  // Builds the client: reads the configuration, creates the bridge with the event
  // callback, and resumes the saved session when there is one (failures of that are
  // ignored). DISCORD_APPLICATION_ID_INVALID, DISCORD_REDIRECT_URI_INVALID or
  // DISCORD_BRIDGE_INIT_FAILED end the start.
  static Result<std::unique_ptr<DiscordClient>> create(const BridgeApi& api,
                                                       std::optional<std::uint64_t> application_id,
                                                       std::string redirect_uri, AppHandle app,
                                                       std::shared_ptr<CredentialStore> credentials,
                                                       DiscordClientOptions options = {});
  // Destroys the bridge first, so no event can reach what the callback uses.
  ~DiscordClient();
  DiscordClient(const DiscordClient&) = delete;
  DiscordClient& operator=(const DiscordClient&) = delete;

  const BridgeApi& api() const { return api_; }
  void* bridge() const { return bridge_; }
  std::optional<std::uint64_t> application_id() const { return application_id_; }

  // The connection as the page sees it; while connected, saves the session once per
  // sign-in, restore or refresh (a failed save only changes the message).
  Result<DiscordSdkStatus> status();
  // Starts a sign-in: DISCORD_SDK_UNAVAILABLE, DISCORD_NOT_CONFIGURED, or
  // DISCORD_NATIVE_ERROR when the bridge does not take it.
  Result<void> connect();
  // Ends the session: forgets the saved token, fails every waiting send with
  // DISCORD_NOT_CONNECTED and lifts the rate limit. No later status saves the token
  // again until the next sign-in.
  Result<void> disconnect();

  // The bridge's texts read as records (DISCORD_NATIVE_ENCODING, DISCORD_NATIVE_PAYLOAD).
  Result<std::optional<DiscordUser>> current_user();
  Result<std::vector<DiscordFriend>> bridge_friends();
  Result<DiscordCapabilities> capabilities();

  // Asks the bridge for a new friends snapshot: DISCORD_NOT_CONNECTED unless connected.
  Result<void> request_friends_refresh();
  Result<void> open_message(std::string_view message_id);
  Result<void> open_social_settings();

  DiscordRateLimitState rate_limit_state();

  // Posts one direct message and waits for Discord's answer (at most the confirmation
  // wait). The text is sent as it is: callers neutralise it first.
  Result<SentMessage> send_direct_message(std::string_view recipient_id, std::string_view message);

  // Request ids currently waiting for an answer; for tests and diagnostics.
  std::vector<std::string> pending_request_ids();

 private:
  DiscordClient(const BridgeApi& api, std::optional<std::uint64_t> application_id, std::string redirect_uri,
                std::shared_ptr<Shared> shared);
  void restore_saved_session();
  Result<void> save_session();
  Result<DiscordBuildInfo> build_info();
  bool sdk_present(const DiscordBuildInfo& info) const;

  BridgeApi api_;
  std::optional<std::uint64_t> application_id_;
  std::string redirect_uri_;
  void* bridge_ = nullptr;
  // Handed to the bridge as user data; its address stays fixed and it is released only
  // after the bridge is destroyed.
  std::unique_ptr<std::shared_ptr<Shared>> event_context_;
  std::shared_ptr<Shared> shared_;
};

// The event callback given to the bridge; `user_data` is the client's event context.
void on_bridge_event(void* user_data, std::uint32_t kind, const char* json, std::size_t len);

// The client from the environment (the variables, the build's default application id).
Result<std::unique_ptr<DiscordClient>> discord_client_new(const BridgeApi& api, AppHandle app,
                                                          std::shared_ptr<CredentialStore> credentials,
                                                          DiscordClientOptions options = {});

}  // namespace kestrum
