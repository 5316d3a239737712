// The table of the bridge's C functions as the program links them.
#pragma once

#include "discord/bridge_api.h"

namespace kestrum {

BridgeApi native_bridge_api();

}  // namespace kestrum
