/*
 * One mutex guards the held rows and both pass flags, so testing and taking a row or a turn is a
 * single step.
 */
#include "app/take_down_claims.h"

namespace kestrum {

bool TakeDownClaims::claim(UploadService service, std::string_view remote_id) {
  std::lock_guard lock(mutex_);
  return held_.emplace(service, std::string(remote_id)).second;
}

void TakeDownClaims::release(UploadService service, std::string_view remote_id) {
  std::lock_guard lock(mutex_);
  if (auto it = held_.find(Key(service, std::string(remote_id))); it != held_.end()) held_.erase(it);
}

bool TakeDownClaims::begin_pass() {
  std::lock_guard lock(mutex_);
  if (pass_running_) {
    // Requests made during one round share this flag: three of them add one round.
    pass_again_ = true;
    return false;
  }
  pass_running_ = true;
  return true;
}

bool TakeDownClaims::end_pass() {
  std::lock_guard lock(mutex_);
  if (pass_again_) {
    // pass_running_ stays true, so the caller keeps its turn and must call end_pass() again.
    pass_again_ = false;
    return true;
  }
  pass_running_ = false;
  return false;
}

void TakeDownClaims::drop_pass() {
  std::lock_guard lock(mutex_);
  pass_running_ = false;
  pass_again_ = false;
}

}  // namespace kestrum
