// The backend of test builds: the scriptable fake stands in for the SDK.
#include <mutex>

#include "sdk/discord_sdk.h"
#include "sdk/fake_sdk.h"
#include "sdk/sample_account.h"

namespace kestrum::discord_sdk {

namespace fake {
namespace {
std::mutex next_mutex;
std::shared_ptr<FakeSdk> next_sdk;
}  // namespace

void install_next(std::shared_ptr<FakeSdk> sdk) {
  std::lock_guard lock(next_mutex);
  next_sdk = std::move(sdk);
}
}  // namespace fake

Backend backend() { return {true, R"({"mode":"fake","sdkVersion":"fake"})"}; }

std::shared_ptr<Client> make_client() {
  std::shared_ptr<fake::FakeSdk> sdk;
  {
    std::lock_guard lock(fake::next_mutex);
    sdk = std::move(fake::next_sdk);
  }
  return fake::make_fake_client(sdk ? std::move(sdk) : fake::sample_account());
}

}  // namespace kestrum::discord_sdk
