// The set-up that runs once the shell's windows exist: data folders, the application
// state, the settings, the quick-drop shortcut and the tray.
#pragma once

#include <cstdio>

#include "app/app_state.h"
#include "commands/app_shell.h"
#include "commands/dispatcher.h"
#include "core/app_paths.h"
#include "core/event_sink.h"
#include "core/result.h"

namespace kestrum {

// In order: resolve the two data folders (SETUP_ERROR), build the state (its own error),
// read the settings under the database lock (STATE_LOCK when poisoned, or the reader's
// error), hand the state to the dispatcher, register the saved shortcut, build the tray
// (SETUP_ERROR). A saved shortcut that cannot be registered does not stop the start: the
// program runs without one (the settings page can choose another) and a line saying so
// goes to `warnings`.
Result<void> setup_app(AppShell& shell, Dispatcher& dispatcher, AppHandle events, const EnvLookup& env = process_env,
                       AppState::Sources sources = AppState::default_sources(), std::FILE* warnings = stderr);

}  // namespace kestrum
