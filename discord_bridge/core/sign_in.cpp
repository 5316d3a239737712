#include <utility>

#include "core/bridge_tasks.h"
#include "core/bridge_text.h"

namespace kestrum::discord_bridge {
namespace {

constexpr std::string_view kAuthorizationDenied = "Discord authorization was denied or cancelled";
constexpr std::string_view kExchangeFailed = "Discord OAuth token exchange failed";
constexpr std::string_view kTokenRejected = "Discord rejected the OAuth token";

// A pair of tokens Discord issued, held until the SDK takes the access token.
struct IssuedTokens {
  SecretText access;
  SecretText refresh;
};

// Whether a failed exchange or refresh refused what it was given. Without an answer, or
// with a server error, a time-out or a rate limit, the failure is passing: the refresh
// token it carried is still good.
bool refused(const discord_sdk::ClientResult& result) {
  return !result.retryable && result.status >= 400 && result.status < 500 && result.status != 408 &&
         result.status != 429;
}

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

// Takes back an access token Discord issued to a session that is over.
void revoke_abandoned(BridgeCore& core, const SecretText& access) {
  if (access.empty()) return;
  core.client->revoke_token(core.application_id, access.view(), [](discord_sdk::ClientResult) {});
}

void on_token_updated(const std::weak_ptr<BridgeCore>& weak, uint64_t epoch, const discord_sdk::ClientResult& result,
                      const std::shared_ptr<IssuedTokens>& issued) {
  auto core = lock_running(weak);
  if (!core) return;
  if (core->session_epoch != epoch) {
    revoke_abandoned(*core, issued->access);
    return;
  }
  if (!result.successful) {
    // The refused pair goes with `issued`; the tokens stored before it stay the session's.
    report_failure(*core, KESTRUM_BRIDGE_STATUS_ERROR, kTokenRejected, "tokenRejected");
    return;
  }
  {
    std::lock_guard lock(core->token_mutex);
    wipe(core->access_token);
    wipe(core->refresh_token);
    core->access_token.assign(issued->access.view());
    core->refresh_token.assign(issued->refresh.view());
  }
  core->connection_epoch = epoch;
  core->client->connect();
}

// `refreshed` is the refresh token the request renewed; null for the exchange of a code.
void update_tokens_and_connect(const std::weak_ptr<BridgeCore>& weak, uint64_t epoch,
                               const discord_sdk::ClientResult& result, SecretText access, SecretText refresh,
                               const std::shared_ptr<SecretText>& refreshed) {
  // `access` and `refresh` wipe themselves on every path out.
  auto core = lock_running(weak);
  if (!core) return;
  if (core->session_epoch != epoch) {
    if (result.successful) revoke_abandoned(*core, access);
    return;
  }
  if (!result.successful) {
    if (refreshed) {
      std::lock_guard lock(core->token_mutex);
      if (refused(result)) {
        if (core->refresh_token == refreshed->view()) wipe(core->refresh_token);
      } else if (core->refresh_token.empty()) {
        // A saved session that could not be renewed this time stays the session's token.
        core->refresh_token.assign(refreshed->view());
      }
    }
    report_failure(*core, KESTRUM_BRIDGE_STATUS_ERROR, kExchangeFailed, "tokenExchangeFailed");
    return;
  }
  // Stored only once the SDK takes the access token: a pair it refuses never replaces the
  // session's own.
  auto issued = std::make_shared<IssuedTokens>(std::move(access), std::move(refresh));
  core->client->update_token(
      discord_sdk::kTokenBearer, issued->access.view(),
      [weak, epoch, issued](discord_sdk::ClientResult r) { on_token_updated(weak, epoch, r, issued); });
}

discord_sdk::TokenCallback token_completion(std::weak_ptr<BridgeCore> weak, uint64_t epoch,
                                            std::shared_ptr<SecretText> refreshed) {
  return [weak = std::move(weak), epoch, refreshed = std::move(refreshed)](
             discord_sdk::ClientResult result, std::string access, std::string refresh, int32_t /*token_type*/,
             int32_t /*expires_in*/, std::string /*scopes*/) {
    update_tokens_and_connect(weak, epoch, result, SecretText(std::move(access)), SecretText(std::move(refresh)),
                              refreshed);
  };
}

void refresh_tokens_and_connect(const std::shared_ptr<BridgeCore>& core, SecretText token) {
  // The token is kept (and wiped) with the completion, which must know what it renewed.
  auto refreshed = std::make_shared<SecretText>(std::move(token));
  core->client->refresh_token(core->application_id, refreshed->view(),
                              token_completion(core, core->session_epoch, refreshed));
}

}  // namespace

void sign_in(const std::shared_ptr<BridgeCore>& core) {
  core->begin_session();
  core->emit_state(KESTRUM_BRIDGE_STATUS_AUTHORIZING, {});
  // The verifier must outlive the authorization: its text goes into the exchange.
  auto verifier = std::make_shared<discord_sdk::CodeVerifier>(core->client->create_authorization_code_verifier());
  discord_sdk::AuthorizationArgs args;
  args.client_id = core->application_id;
  args.scopes = core->client->default_communication_scopes();
  args.code_challenge = verifier->challenge;
  std::weak_ptr<BridgeCore> weak = core;
  const uint64_t epoch = core->session_epoch;
  core->client->authorize(
      args, [weak, epoch, verifier](discord_sdk::ClientResult result, std::string code, std::string redirect_uri) {
        auto core = lock_running(weak);
        if (!core || core->session_epoch != epoch) return;
        if (result.successful) {
          core->client->get_token(core->application_id, code, verifier->verifier, redirect_uri,
                                  token_completion(weak, epoch, nullptr));
        } else {
          report_failure(*core, KESTRUM_BRIDGE_STATUS_DISCONNECTED, kAuthorizationDenied, "authorizationDenied");
        }
      });
}

void resume_session(const std::shared_ptr<BridgeCore>& core, SecretText refresh_token) {
  core->begin_session();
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
  // Nothing to renew with: a session that called itself connected is over, in the SDK too.
  // Its access token has expired, so there is nothing to revoke.
  bool connected;
  {
    std::lock_guard lock(core->state_mutex);
    connected = core->session_live || core->status == KESTRUM_BRIDGE_STATUS_CONNECTED;
  }
  if (connected) {
    core->end_session();
    core->wipe_tokens();
    core->client->disconnect();
    core->emit_state(KESTRUM_BRIDGE_STATUS_DISCONNECTED, {});
  }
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
  // Whatever sign-in is still waiting for Discord is abandoned with the session.
  core->end_session();
  if (!access.empty()) {
    std::weak_ptr<BridgeCore> weak = core;
    const uint64_t epoch = core->session_epoch;
    core->sdk_disconnect_owed = true;
    // The revocation disconnects once answered, whatever the answer, unless a new session
    // has begun since (it closed this connection itself as it began).
    core->client->revoke_token(core->application_id, access.view(), [weak, epoch](discord_sdk::ClientResult) {
      auto core = weak.lock();
      if (!core || !core->client || core->session_epoch != epoch) return;
      core->sdk_disconnect_owed = false;
      core->client->disconnect();
    });
    access.clear();
  } else {
    core->client->disconnect();
  }
  core->emit_state(KESTRUM_BRIDGE_STATUS_DISCONNECTED, {});
}

}  // namespace kestrum::discord_bridge
