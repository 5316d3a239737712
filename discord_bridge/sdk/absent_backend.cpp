// The backend of the shipped build: there is no Discord SDK behind the bridge.
#include "sdk/discord_sdk.h"

namespace kestrum::discord_sdk {

Backend backend() { return {false, R"({"mode":"absent","sdkVersion":null})"}; }

std::shared_ptr<Client> make_client() { return nullptr; }

}  // namespace kestrum::discord_sdk
