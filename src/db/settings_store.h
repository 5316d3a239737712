// The user's settings as the one JSON row of app_settings.
#pragma once

#include "core/clock.h"
#include "core/result.h"
#include "core/settings.h"
#include "db/sqlite.h"

namespace kestrum {

// The stored settings as they were written (not validated again), or the defaults
// when nothing was ever saved; nothing is written. An undecodable row is
// SERIALIZATION_ERROR and stays as it is.
Result<AppSettings> load_settings(Connection& connection);

// Validates (first failing rule wins, INVALID_INPUT) and writes the settings row,
// keeping the shortcut exactly as given.
Result<void> store_settings(Connection& connection, const AppSettings& settings, const Clock& clock = system_clock());

}  // namespace kestrum
