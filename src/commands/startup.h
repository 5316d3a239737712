// The set-up that runs once the shell's windows exist: data folders, the application
// state, the settings, the quick-drop shortcut and the tray.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "app/app_state.h"
#include "commands/app_shell.h"
#include "commands/dispatcher.h"
#include "core/app_paths.h"
#include "core/event_sink.h"
#include "core/result.h"
#include "core/settings.h"

namespace kestrum {

// In order: resolve the two data folders (SETUP_ERROR), build the state (its own error),
// read the settings under the database lock (STATE_LOCK when poisoned, or the reader's
// error), hand the state to the dispatcher, start sending the take-downs still owed (as a
// task: the start does not wait for it), register the saved shortcut, build the tray
// (SETUP_ERROR). A saved shortcut that cannot be registered does not stop the start: the
// program runs without one (the settings page can choose another) and a line saying so
// goes to `warnings`. The answer is the loaded settings (the windows take their theme).
Result<AppSettings> setup_app(AppShell& shell, Dispatcher& dispatcher, AppHandle events,
                              const EnvLookup& env = process_env,
                              AppState::Sources sources = AppState::default_sources(), std::FILE* warnings = stderr);

// How long a quit waits for running uploads to finish their clean-up once cancelled.
inline constexpr std::chrono::milliseconds kQuitCleanUpBound{5000};

// The end of a run, after the event loop: running uploads and the take-down pass are
// cancelled and new ones refused, their clean-up (history, take-downs, temporary folders)
// is waited for up to `bound`, the temporary folders of uploads still running are removed
// all the same (close_uploads), then the state is let go: with nothing else holding it, the Discord client (its
// bridge first), the drafts, the database and the services are torn down in that order.
// True when no upload was left running.
bool close_app(Dispatcher& dispatcher, std::chrono::milliseconds bound = kQuitCleanUpBound);

// The line a failed set-up leaves on standard error: "Failed to setup app: CODE: message",
// then the failure's cause in parentheses (which path, and the system's reason).
std::string setup_failure_line(const AppError& error);

}  // namespace kestrum
