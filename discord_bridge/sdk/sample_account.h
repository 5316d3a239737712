// The account a fake signs in to when no test scripted one. Each fake backend library
// links one definition: the bridge's tests a small account, the end-to-end program a
// richer one for its journeys.
#pragma once

#include <memory>

#include "sdk/fake_sdk.h"

namespace kestrum::discord_sdk::fake {

std::shared_ptr<FakeSdk> sample_account();

}  // namespace kestrum::discord_sdk::fake
