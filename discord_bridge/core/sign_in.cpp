#include <utility>

#include "core/bridge_tasks.h"
#include "core/bridge_text.h"

namespace kestrum::discord_bridge {
namespace {

constexpr std::string_view kAuthorizationDenied = "Discord authorization was denied or cancelled";
constexpr std::string_view kExchangeFailed = "Discord OAuth token exchange failed";
constexpr std::string_view kTokenRejected = "Discord rejected the OAuth token";

// Ends a failed sign-in step with its state and kind 7. When the SDK still holds
// a ready session (a second sign-in, a refresh while connected), the state
// stays connected with the detail instead of claiming the session is gone.
void report_failure(BridgeCore& core, int32_t status_when_not_live, std::string_view detail, std::string_view reason) {
  bool live;
  {
    std::lock_guard lock(core.state_mutex);
    live = core.session_live;
  }
  core.emit_state(live ? KESTRUM_BRIDGE_STATUS_CONNECTED : status_when_not_live, detail);
  core.emit(KESTRUM_BRIDGE_EVENT_SIGN_IN_NEEDED, reason_json(reason));
}

// The core, when it is running and the sign-in chain begun at `epoch` was not abandoned
// by a disconnect since.
std::shared_ptr<BridgeCore> lock_current(const std::weak_ptr<BridgeCore>& weak, uint64_t epoch) {
  auto core = lock_running(weak);
  if (!core || core->session_epoch.load() != epoch) return nullptr;
  return core;
}

void on_token_updated(const std::weak_ptr<BridgeCore>& weak, uint64_t epoch, const discord_sdk::ClientResult& result) {
  auto core = lock_current(weak, epoch);
  if (!core) return;
  if (result.successful) {
    core->client->connect();
  } else {
    report_failure(*core, KESTRUM_BRIDGE_STATUS_ERROR, kTokenRejected, "tokenRejected");
  }
}

void update_tokens_and_connect(const std::weak_ptr<BridgeCore>& weak, uint64_t epoch,
                               const discord_sdk::ClientResult& result, SecretText access, SecretText refresh) {
  // `access` and `refresh` wipe themselves on every path out.
  auto core = lock_current(weak, epoch);
  if (!core) return;
  if (!result.successful) {
    report_failure(*core, KESTRUM_BRIDGE_STATUS_ERROR, kExchangeFailed, "tokenExchangeFailed");
    return;
  }
  {
    std::lock_guard lock(core->token_mutex);
    wipe(core->access_token);
    wipe(core->refresh_token);
    core->access_token.assign(access.view());
    core->refresh_token.assign(refresh.view());
  }
  core->client->update_token(discord_sdk::kTokenBearer, access.view(),
                             [weak, epoch](discord_sdk::ClientResult r) { on_token_updated(weak, epoch, r); });
}

discord_sdk::TokenCallback token_completion(std::weak_ptr<BridgeCore> weak, uint64_t epoch) {
  return [weak = std::move(weak), epoch](discord_sdk::ClientResult result, std::string access, std::string refresh,
                                         int32_t /*token_type*/, int32_t /*expires_in*/, std::string /*scopes*/) {
    update_tokens_and_connect(weak, epoch, result, SecretText(std::move(access)), SecretText(std::move(refresh)));
  };
}

void refresh_tokens_and_connect(const std::shared_ptr<BridgeCore>& core, SecretText token) {
  core->client->refresh_token(core->application_id, token.view(), token_completion(core, core->session_epoch.load()));
}

}  // namespace

void sign_in(const std::shared_ptr<BridgeCore>& core) {
  core->emit_state(KESTRUM_BRIDGE_STATUS_AUTHORIZING, {});
  // The verifier must outlive the authorization: its text goes into the exchange.
  auto verifier = std::make_shared<discord_sdk::CodeVerifier>(core->client->create_authorization_code_verifier());
  discord_sdk::AuthorizationArgs args;
  args.client_id = core->application_id;
  args.scopes = core->client->default_communication_scopes();
  args.code_challenge = verifier->challenge;
  std::weak_ptr<BridgeCore> weak = core;
  const uint64_t epoch = core->session_epoch.load();
  core->client->authorize(
      args, [weak, epoch, verifier](discord_sdk::ClientResult result, std::string code, std::string redirect_uri) {
        auto core = lock_current(weak, epoch);
        if (!core) return;
        if (result.successful) {
          core->client->get_token(core->application_id, code, verifier->verifier, redirect_uri,
                                  token_completion(weak, epoch));
        } else {
          report_failure(*core, KESTRUM_BRIDGE_STATUS_DISCONNECTED, kAuthorizationDenied, "authorizationDenied");
        }
      });
}

void resume_session(const std::shared_ptr<BridgeCore>& core, SecretText refresh_token) {
  core->emit_state(KESTRUM_BRIDGE_STATUS_REFRESHING, {});
  refresh_tokens_and_connect(core, std::move(refresh_token));
}

void on_token_expired(const std::weak_ptr<BridgeCore>& weak) {
  auto core = lock_running(weak);
  if (!core) return;
  SecretText token;
  {
    std::lock_guard lock(core->token_mutex);
    token = SecretText(std::string_view(core->refresh_token));
  }
  if (!token.empty()) {
    core->emit_state(KESTRUM_BRIDGE_STATUS_REFRESHING, {});
    refresh_tokens_and_connect(core, std::move(token));
    return;
  }
  // Nothing to renew with: a session that called itself connected is over.
  bool connected;
  {
    std::lock_guard lock(core->state_mutex);
    connected = core->status == KESTRUM_BRIDGE_STATUS_CONNECTED;
  }
  if (connected) core->emit_state(KESTRUM_BRIDGE_STATUS_DISCONNECTED, {});
  core->emit(KESTRUM_BRIDGE_EVENT_SIGN_IN_NEEDED, reason_json("sessionExpired"));
}

void disconnect_session(const std::shared_ptr<BridgeCore>& core) {
  SecretText access;
  {
    std::lock_guard lock(core->token_mutex);
    access = SecretText(std::move(core->access_token));
    wipe(core->access_token);
    wipe(core->refresh_token);
  }
  {
    std::lock_guard lock(core->state_mutex);
    core->session_live = false;
  }
  // Whatever sign-in is still waiting for Discord is abandoned with the session.
  core->session_epoch.fetch_add(1);
  if (!access.empty()) {
    std::weak_ptr<BridgeCore> weak = core;
    // The revocation disconnects once answered, whatever the answer and even
    // when tear-down has begun.
    core->client->revoke_token(core->application_id, access.view(), [weak](discord_sdk::ClientResult) {
      auto core = weak.lock();
      if (core && core->client) core->client->disconnect();
    });
    access.clear();
  } else {
    core->client->disconnect();
  }
  core->emit_state(KESTRUM_BRIDGE_STATUS_DISCONNECTED, {});
}

}  // namespace kestrum::discord_bridge
