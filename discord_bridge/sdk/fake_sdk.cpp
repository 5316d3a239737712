/*
 * Plays the Discord SDK for tests: a test scripts answers and fires events on a FakeSdk, and the
 * FakeClient that the bridge drives logs its calls there. Requests don't call back at once; they
 * queue a delivery in pending_, which runs when the bridge next calls run_callbacks, on that
 * thread. One mutex guards the script, the queue and the log, and changed_ wakes tests that wait
 * for progress. Holds let a test stop a pump, a send or a revocation midway and act before it goes
 * on.
 */
#include "sdk/fake_sdk.h"

#include <utility>

namespace kestrum::discord_sdk::fake {

namespace {
// The comma depends on the text so far, not on the position: {"7", "", "x"} gives "7,,x", but {"",
// "x"} gives just "x".
std::string join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ',';
    out += part;
  }
  return out;
}
}  // namespace

// --- answers -----------------------------------------------------------------

void FakeSdk::script_authorize(AuthorizeOutcome outcome) {
  std::lock_guard lock(mutex_);
  // Stays in force for later calls until replaced. A request already made keeps the copy it took,
  // so scripting after the call doesn't change its answer.
  authorize_ = std::move(outcome);
}
void FakeSdk::script_get_token(TokenOutcome outcome) {
  std::lock_guard lock(mutex_);
  get_token_ = std::move(outcome);
}
void FakeSdk::script_refresh_token(TokenOutcome outcome) {
  std::lock_guard lock(mutex_);
  refresh_token_ = std::move(outcome);
}
void FakeSdk::script_update_token(ClientResult result) {
  std::lock_guard lock(mutex_);
  update_token_ = std::move(result);
}
void FakeSdk::script_connect(std::vector<int32_t> statuses) {
  std::lock_guard lock(mutex_);
  connect_statuses_ = std::move(statuses);
}
void FakeSdk::script_disconnect(std::vector<int32_t> statuses) {
  std::lock_guard lock(mutex_);
  disconnect_statuses_ = std::move(statuses);
}
void FakeSdk::set_current_user(std::optional<User> user) {
  std::lock_guard lock(mutex_);
  current_user_ = std::move(user);
}
void FakeSdk::set_relationships(std::vector<Relationship> relationships) {
  std::lock_guard lock(mutex_);
  relationships_ = std::move(relationships);
}
void FakeSdk::script_sends(std::vector<SendOutcome> outcomes) {
  std::lock_guard lock(mutex_);
  // Unlike the other answers these are used up, one per send that is not held. A new script drops
  // whatever was left of the old one.
  send_outcomes_.assign(outcomes.begin(), outcomes.end());
}
void FakeSdk::hold_sends(bool hold) {
  std::lock_guard lock(mutex_);
  // Affects only sends made from now on. Turning the hold off doesn't answer those already held;
  // each still needs complete_send.
  sends_held_ = hold;
}
bool FakeSdk::wait_held_sends(std::size_t count, Timeout timeout) {
  std::unique_lock lock(mutex_);
  // held_total_ doesn't fall when a send is completed, so count means sends held since the start,
  // not those held at present.
  return changed_.wait_for(lock, timeout, [&] { return held_total_ >= count; });
}
void FakeSdk::complete_send(std::size_t send_number, SendOutcome outcome) {
  std::lock_guard lock(mutex_);
  // The number counts all sends, held or not, in the order they were made. An unknown number, or
  // one already completed, does nothing.
  auto held = held_sends_.find(send_number);
  if (held == held_sends_.end()) return;
  // Queued instead of called here, so the bridge gets the answer on its pumping thread and not on
  // the test's.
  pending_.push_back([callback = std::move(held->second), outcome = std::move(outcome)](Registered&) {
    callback(outcome.result, outcome.message_id);
  });
  held_sends_.erase(held);
}

void FakeSdk::hold_revocations() {
  std::lock_guard lock(mutex_);
  revocations_held_ = true;
}
void FakeSdk::release_revocations() {
  std::lock_guard lock(mutex_);
  revocations_held_ = false;
  // Held revocations are answered in the order they came, each with a default, successful result.
  for (ResultCallback& callback : held_revocations_) {
    pending_.push_back([callback = std::move(callback)](Registered&) { callback(ClientResult{}); });
  }
  // The callbacks were moved out above; left in the list, the emptied ones would be queued again
  // by the next release.
  held_revocations_.clear();
}

// --- callbacks ---------------------------------------------------------------

void FakeSdk::fire_status(int32_t status, int32_t error, int32_t error_detail) {
  // The values are captured now, but the registered callback is looked up at delivery, so an event
  // nobody listens for is simply dropped. The other fire methods work the same way.
  queue([=](Registered& r) {
    if (r.status_changed) r.status_changed(status, error, error_detail);
  });
}
void FakeSdk::fire_relationship_groups_updated(uint64_t user_id) {
  queue([=](Registered& r) {
    if (r.relationship_groups_updated) r.relationship_groups_updated(user_id);
  });
}
void FakeSdk::fire_relationship_created(uint64_t user_id, bool is_discord) {
  queue([=](Registered& r) {
    if (r.relationship_created) r.relationship_created(user_id, is_discord);
  });
}
void FakeSdk::fire_relationship_deleted(uint64_t user_id, bool is_discord) {
  queue([=](Registered& r) {
    if (r.relationship_deleted) r.relationship_deleted(user_id, is_discord);
  });
}
void FakeSdk::fire_user_updated(uint64_t user_id) {
  queue([=](Registered& r) {
    if (r.user_updated) r.user_updated(user_id);
  });
}
void FakeSdk::fire_token_expired() {
  queue([](Registered& r) {
    if (r.token_expiration) r.token_expiration();
  });
}

// --- pump ----------------------------------------------------------------------

void FakeSdk::hold_pump() {
  std::lock_guard lock(mutex_);
  // Takes effect when the next pump starts; one that is already delivering runs to its end.
  pump_hold_requested_ = true;
}
bool FakeSdk::wait_pump_held(Timeout timeout) {
  std::unique_lock lock(mutex_);
  // True only while a pump is actually stopped, so after this returns true nothing more is
  // delivered until release_pump.
  return changed_.wait_for(lock, timeout, [&] { return pump_held_; });
}
void FakeSdk::release_pump() {
  {
    std::lock_guard lock(mutex_);
    pump_hold_requested_ = false;
  }
  // Wakes the pump waiting in pump(), which checks the request flag again before it goes on.
  changed_.notify_all();
}
bool FakeSdk::wait_pumps(std::size_t count, Timeout timeout) {
  std::unique_lock lock(mutex_);
  // A pump already under way may have missed what the caller just did: count
  // only pumps that start after this call.
  const std::size_t target = pumps_started_ + count;
  // With 5 pumps started, 4 ended and a count of 1, the target is 6: the end of the running pump
  // brings the total only to 5, so the wait lasts until the following one ends.
  return changed_.wait_for(lock, timeout, [&] { return pumps_ended_ >= target; });
}
std::thread::id FakeSdk::pump_thread() {
  std::lock_guard lock(mutex_);
  return pump_thread_;
}

void FakeSdk::pump(Registered& registered) {
  // Deliveries move into this local queue so that they can run without the lock.
  std::deque<Delivery> deliveries;
  {
    std::unique_lock lock(mutex_);
    ++pumps_started_;
    pump_thread_ = std::this_thread::get_id();
    // Written straight to the log because the lock is held here and log() takes it itself.
    calls_.push_back({"run_callbacks", "", pump_thread_});
    if (pump_hold_requested_) {
      pump_held_ = true;
      changed_.notify_all();
      // The wait gives up the mutex, so a test can script answers and queue events meanwhile. They
      // are in pending_ before the swap below and go out in this same pump.
      changed_.wait(lock, [&] { return !pump_hold_requested_; });
      pump_held_ = false;
    }
    // Takes the whole queue at once. A request made from inside a delivery lands in the emptied
    // pending_ and is answered by the next pump, not this one.
    deliveries.swap(pending_);
  }
  // Delivered without the lock: the bridge calls back into the client.
  for (Delivery& delivery : deliveries) delivery(registered);
  {
    std::lock_guard lock(mutex_);
    // Raised only after the last delivery has returned, so a test released by wait_pumps knows
    // that the callbacks of those pumps have finished.
    ++pumps_ended_;
  }
  changed_.notify_all();
}

// --- log -----------------------------------------------------------------------

std::vector<Call> FakeSdk::calls() {
  std::lock_guard lock(mutex_);
  // Returns a copy, which the caller can read while the bridge goes on logging.
  return calls_;
}
std::vector<Call> FakeSdk::calls_named(std::string_view name) {
  std::lock_guard lock(mutex_);
  std::vector<Call> found;
  for (const Call& call : calls_) {
    if (call.name == name) found.push_back(call);
  }
  return found;
}
bool FakeSdk::wait_for_call(std::string_view name, std::size_t count, Timeout timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    // Counts over the whole log, so calls made before the wait began count too: waiting for 2
    // sends after both were logged returns at once.
    for (const Call& call : calls_) seen += call.name == name ? 1 : 0;
    return seen >= count;
  });
}
int FakeSdk::clients_alive() {
  std::lock_guard lock(mutex_);
  return clients_;
}

void FakeSdk::log(std::string name, std::string args) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::move(name), std::move(args), std::this_thread::get_id()});
  }
  // Wakes wait_for_call. The lock is already released, so a woken test can take it straight away.
  changed_.notify_all();
}

void FakeSdk::queue(Delivery delivery) {
  std::lock_guard lock(mutex_);
  // Wakes nobody: the delivery waits until the client's next run_callbacks.
  pending_.push_back(std::move(delivery));
}

// --- the client ----------------------------------------------------------------

class FakeClient final : public Client {
 public:
  // Shares ownership of the FakeSdk, so the script and log outlive the client for as long as the
  // test holds them. Creation is logged as "init" and counted for clients_alive.
  explicit FakeClient(std::shared_ptr<FakeSdk> sdk) : sdk_(std::move(sdk)) {
    std::lock_guard lock(sdk_->mutex_);
    ++sdk_->clients_;
    sdk_->calls_.push_back({"init", "", std::this_thread::get_id()});
  }
  ~FakeClient() override {
    std::lock_guard lock(sdk_->mutex_);
    --sdk_->clients_;
  }

  void set_application_id(uint64_t application_id) override {
    sdk_->log("set_application_id", std::to_string(application_id));
  }
  void set_status_changed_callback(StatusChangedCallback callback) override {
    sdk_->log("set_status_changed_callback", "");
    // Kept in the client and not in the FakeSdk, so it goes away with the client. No lock is taken
    // here, so registration has to be finished before another thread pumps; the same holds for the
    // setters below.
    registered_.status_changed = std::move(callback);
  }
  void set_relationship_groups_updated_callback(RelationshipGroupsUpdatedCallback callback) override {
    sdk_->log("set_relationship_groups_updated_callback", "");
    registered_.relationship_groups_updated = std::move(callback);
  }
  void set_relationship_created_callback(RelationshipChangedCallback callback) override {
    sdk_->log("set_relationship_created_callback", "");
    registered_.relationship_created = std::move(callback);
  }
  void set_relationship_deleted_callback(RelationshipChangedCallback callback) override {
    sdk_->log("set_relationship_deleted_callback", "");
    registered_.relationship_deleted = std::move(callback);
  }
  void set_user_updated_callback(UserUpdatedCallback callback) override {
    sdk_->log("set_user_updated_callback", "");
    registered_.user_updated = std::move(callback);
  }
  void set_token_expiration_callback(TokenExpirationCallback callback) override {
    sdk_->log("set_token_expiration_callback", "");
    registered_.token_expiration = std::move(callback);
  }

  // Hands over this client's own callbacks, which the fired events look up when they are
  // delivered.
  void run_callbacks() override { sdk_->pump(registered_); }

  CodeVerifier create_authorization_code_verifier() override {
    uint64_t number;
    {
      std::lock_guard lock(sdk_->mutex_);
      // Challenge and verifier carry the same number, so a test can match the challenge logged by
      // authorize with the verifier logged by get_token.
      number = ++sdk_->verifiers_made_;
    }
    sdk_->log("create_authorization_code_verifier", "");
    return {"challenge-" + std::to_string(number), "verifier-" + std::to_string(number)};
  }
  std::string default_communication_scopes() override {
    sdk_->log("default_communication_scopes", "");
    return "openid sdk.social_layer";
  }
  void authorize(const AuthorizationArgs& args, AuthorizeCallback callback) override {
    sdk_->log("authorize", join({std::to_string(args.client_id), args.scopes, args.code_challenge}));
    std::lock_guard lock(sdk_->mutex_);
    // The outcome is copied under the lock at call time; the callback sees it at the next pump.
    sdk_->pending_.push_back([callback = std::move(callback), outcome = sdk_->authorize_](Registered&) {
      callback(outcome.result, outcome.code, outcome.redirect_uri);
    });
  }
  void get_token(uint64_t application_id, std::string_view code, std::string_view code_verifier,
                 std::string_view redirect_uri, TokenCallback callback) override {
    sdk_->log("get_token", join({std::to_string(application_id), std::string(code), std::string(code_verifier),
                                 std::string(redirect_uri)}));
    // The member pointer picks which scripted answer to use; answer_token reads it under the lock.
    answer_token(&FakeSdk::get_token_, std::move(callback));
  }
  void refresh_token(uint64_t application_id, std::string_view token, TokenCallback callback) override {
    sdk_->log("refresh_token", join({std::to_string(application_id), std::string(token)}));
    answer_token(&FakeSdk::refresh_token_, std::move(callback));
  }
  void update_token(int32_t token_type, std::string_view access_token, ResultCallback callback) override {
    sdk_->log("update_token", join({std::to_string(token_type), std::string(access_token)}));
    std::lock_guard lock(sdk_->mutex_);
    sdk_->pending_.push_back(
        [callback = std::move(callback), result = sdk_->update_token_](Registered&) { callback(result); });
  }
  void connect() override {
    sdk_->log("connect", "");
    // Connecting has no result callback; its effect shows only through the scripted statuses.
    report(&FakeSdk::connect_statuses_);
  }
  void disconnect() override {
    sdk_->log("disconnect", "");
    report(&FakeSdk::disconnect_statuses_);
  }
  void revoke_token(uint64_t application_id, std::string_view access_token, ResultCallback callback) override {
    sdk_->log("revoke_token", join({std::to_string(application_id), std::string(access_token)}));
    std::lock_guard lock(sdk_->mutex_);
    // Checked after logging, so a held revocation is already visible to wait_for_call.
    if (sdk_->revocations_held_) {
      sdk_->held_revocations_.push_back(std::move(callback));
      return;
    }
    sdk_->pending_.push_back([callback = std::move(callback)](Registered&) { callback(ClientResult{}); });
  }

  std::optional<User> current_user() override {
    sdk_->log("current_user", "");
    std::lock_guard lock(sdk_->mutex_);
    // Snapshot reads answer at once with a copy of the scripted data, without going through the
    // queue.
    return sdk_->current_user_;
  }
  std::vector<Relationship> relationships() override {
    sdk_->log("relationships", "");
    std::lock_guard lock(sdk_->mutex_);
    return sdk_->relationships_;
  }
  std::string avatar_url(const User& user, int32_t animated_type, int32_t static_type) override {
    sdk_->log("avatar_url",
              join({std::to_string(user.id), std::to_string(animated_type), std::to_string(static_type)}));
    // The image types are only logged; the answer is whatever text the user was scripted with.
    return user.avatar_url;
  }

  void send_user_message(uint64_t recipient_id, std::string_view text, SendMessageCallback callback) override {
    sdk_->log("send_user_message", join({std::to_string(recipient_id), std::string(text)}));
    std::lock_guard lock(sdk_->mutex_);
    // Taken before the hold is checked, so sends that are answered at once use up numbers as well,
    // and complete_send must count them.
    const std::size_t number = sdk_->sends_made_++;
    if (sdk_->sends_held_) {
      sdk_->held_sends_.emplace(number, std::move(callback));
      ++sdk_->held_total_;
      // Wakes wait_held_sends; the log call above notified before the send was in the held list.
      sdk_->changed_.notify_all();
      return;
    }
    SendOutcome outcome;
    // Scripted outcomes go first, in order. Once they run out, a send succeeds with HTTP 200 and
    // the next message id, which scripted outcomes don't use up.
    if (!sdk_->send_outcomes_.empty()) {
      outcome = std::move(sdk_->send_outcomes_.front());
      sdk_->send_outcomes_.pop_front();
    } else {
      outcome.result.status = 200;
      outcome.message_id = sdk_->next_message_id_++;
    }
    sdk_->pending_.push_back([callback = std::move(callback), outcome = std::move(outcome)](Registered&) {
      callback(outcome.result, outcome.message_id);
    });
  }
  void open_message_in_discord(uint64_t message_id, MergeCallback merge, ResultCallback callback) override {
    sdk_->log("open_message_in_discord", std::to_string(message_id));
    std::lock_guard lock(sdk_->mutex_);
    sdk_->pending_.push_back([merge = std::move(merge), callback = std::move(callback)](Registered&) {
      // The merge callback runs before the result, both within one delivery.
      merge();
      callback(ClientResult{});
    });
  }
  void open_connected_games_settings_in_discord(ResultCallback callback) override {
    sdk_->log("open_connected_games_settings_in_discord", "");
    std::lock_guard lock(sdk_->mutex_);
    sdk_->pending_.push_back([callback = std::move(callback)](Registered&) { callback(ClientResult{}); });
  }

 private:
  void answer_token(TokenOutcome FakeSdk::*which, TokenCallback callback) {
    std::lock_guard lock(sdk_->mutex_);
    // Copies the chosen outcome now, so a later script changes only later requests. The token
    // type, expiry and empty scopes are the same for each answer, failed ones included.
    sdk_->pending_.push_back([callback = std::move(callback), outcome = (*sdk_).*which](Registered&) {
      callback(outcome.result, outcome.access_token, outcome.refresh_token, kTokenBearer, 604800, "");
    });
  }
  void report(std::vector<int32_t> FakeSdk::*which) {
    std::lock_guard lock(sdk_->mutex_);
    // Each status becomes a delivery of its own with no error: a script of {1, 3} calls the status
    // callback twice, in that order. An empty script reports nothing.
    for (int32_t status : (*sdk_).*which) {
      sdk_->pending_.push_back([status](Registered& r) {
        if (r.status_changed) r.status_changed(status, 0, 0);
      });
    }
  }

  std::shared_ptr<FakeSdk> sdk_;
  Registered registered_;
};

// The caller can keep its own pointer to the same FakeSdk to script and inspect the client it gets
// here.
std::shared_ptr<Client> make_fake_client(std::shared_ptr<FakeSdk> sdk) {
  return std::make_shared<FakeClient>(std::move(sdk));
}

}  // namespace kestrum::discord_sdk::fake
