// Our own interface to the Discord social SDK: the operations the bridge drives,
// with value types where the SDK hands out objects to free or drop. Only the
// bridge calls it, and only from its worker thread, except creating the client
// and the last disconnect of tear-down.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum::discord_sdk {

// Connection statuses reported to the status callback.
enum ClientStatus : int32_t {
  kStatusDisconnected = 0,
  kStatusConnecting = 1,
  kStatusConnected = 2,
  kStatusReady = 3,
  kStatusReconnecting = 4,
  kStatusDisconnecting = 5,
  kStatusHttpWait = 6,
};

// Relationship types; every value but kFriend means "not a friend".
enum RelationshipType : int32_t { kRelationshipNone = 0, kRelationshipFriend = 1 };

// Online statuses of a user.
enum UserStatus : int32_t {
  kUserOnline = 0,
  kUserOffline = 1,
  kUserBlocked = 2,
  kUserIdle = 3,
  kUserDoNotDisturb = 4,
  kUserInvisible = 5,
  kUserStreaming = 6,
  kUserUnknown = 7,
};

enum ImageType : int32_t { kImageGif = 0, kImageWebp = 1 };
enum TokenType : int32_t { kTokenBearer = 1 };

// The outcome of an SDK request.
struct ClientResult {
  bool successful = true;
  int32_t type = 0;
  int32_t error_code = 0;
  int32_t status = 0;  // the HTTP status
  bool retryable = false;
  float retry_after = 0.0f;  // seconds
  std::string error;
};

struct User {
  uint64_t id = 0;
  std::string username;
  std::string display_name;
  std::string avatar_url;  // what AvatarUrl answers; empty when the user has none
  int32_t status = kUserOffline;
};

struct Relationship {
  int32_t discord_type = kRelationshipNone;
  int32_t game_type = kRelationshipNone;
  std::optional<User> user;
};

// A PKCE verifier: the challenge goes into the authorization request, the
// verifier text into the token exchange.
struct CodeVerifier {
  std::string challenge;
  std::string verifier;
};

struct AuthorizationArgs {
  uint64_t client_id = 0;
  std::string scopes;
  std::string code_challenge;
};

using StatusChangedCallback = std::function<void(int32_t status, int32_t error, int32_t error_detail)>;
using RelationshipGroupsUpdatedCallback = std::function<void(uint64_t user_id)>;
using RelationshipChangedCallback = std::function<void(uint64_t user_id, bool is_discord_relationship)>;
using UserUpdatedCallback = std::function<void(uint64_t user_id)>;
using TokenExpirationCallback = std::function<void()>;

using AuthorizeCallback = std::function<void(ClientResult, std::string code, std::string redirect_uri)>;
// Token texts are handed over by value: the receiver owns, and wipes, them.
using TokenCallback = std::function<void(ClientResult, std::string access_token, std::string refresh_token,
                                         int32_t token_type, int32_t expires_in, std::string scopes)>;
using ResultCallback = std::function<void(ClientResult)>;
using SendMessageCallback = std::function<void(ClientResult, uint64_t message_id)>;
using MergeCallback = std::function<void()>;

// One SDK client. Callbacks registered or passed here are called only from
// inside run_callbacks; the client owns them and drops them with itself.
class Client {
 public:
  virtual ~Client() = default;

  // Set-up, on the creating thread.
  virtual void set_application_id(uint64_t application_id) = 0;
  virtual void set_status_changed_callback(StatusChangedCallback callback) = 0;
  virtual void set_relationship_groups_updated_callback(RelationshipGroupsUpdatedCallback callback) = 0;
  virtual void set_relationship_created_callback(RelationshipChangedCallback callback) = 0;
  virtual void set_relationship_deleted_callback(RelationshipChangedCallback callback) = 0;
  virtual void set_user_updated_callback(UserUpdatedCallback callback) = 0;
  virtual void set_token_expiration_callback(TokenExpirationCallback callback) = 0;

  // Delivers every pending callback on the calling thread.
  virtual void run_callbacks() = 0;

  // Sign-in.
  virtual CodeVerifier create_authorization_code_verifier() = 0;
  virtual std::string default_communication_scopes() = 0;
  virtual void authorize(const AuthorizationArgs& args, AuthorizeCallback callback) = 0;
  virtual void get_token(uint64_t application_id, std::string_view code, std::string_view code_verifier,
                         std::string_view redirect_uri, TokenCallback callback) = 0;
  virtual void refresh_token(uint64_t application_id, std::string_view refresh_token, TokenCallback callback) = 0;
  virtual void update_token(int32_t token_type, std::string_view access_token, ResultCallback callback) = 0;
  virtual void connect() = 0;
  virtual void disconnect() = 0;
  virtual void revoke_token(uint64_t application_id, std::string_view access_token, ResultCallback callback) = 0;

  // Snapshot.
  virtual std::optional<User> current_user() = 0;
  virtual std::vector<Relationship> relationships() = 0;
  virtual std::string avatar_url(const User& user, int32_t animated_type, int32_t static_type) = 0;

  // Messages and views.
  virtual void send_user_message(uint64_t recipient_id, std::string_view text, SendMessageCallback callback) = 0;
  virtual void open_message_in_discord(uint64_t message_id, MergeCallback merge, ResultCallback callback) = 0;
  virtual void open_connected_games_settings_in_discord(ResultCallback callback) = 0;
};

// What this build has in place of the SDK. Exactly one backend library defines
// these: the fake (tests) or the absent one (the shipped build, no SDK).
struct Backend {
  bool has_sdk;
  std::string_view build_info_json;
};
Backend backend();
// A new client, or null when it cannot be made. Only called when has_sdk.
std::shared_ptr<Client> make_client();

}  // namespace kestrum::discord_sdk
