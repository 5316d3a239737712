/*
 * Brings the application up around one shared AppState and lets go of it at the end. Set-up
 * creates the state, reads the settings and gives the state to the dispatcher; shutdown takes it
 * back from there, so the dispatcher is the link between the two.
 */
#include "commands/startup.h"

#include "app/take_downs.h"
#include "app/upload_job.h"

#include "commands/windows_and_shortcut.h"
#include "core/error_catalogue.h"
#include "db/settings_store.h"

namespace kestrum {

using namespace errors;

Result<AppSettings> setup_app(AppShell& shell, Dispatcher& dispatcher, AppHandle events, const EnvLookup& env,
                              AppState::Sources sources, std::FILE* warnings) {
  const AppPaths paths = KESTRUM_TRY(resolve_app_paths(env));
  std::shared_ptr<AppState> state =
      KESTRUM_TRY(AppState::create(paths.database_file(), paths.drafts_dir(), std::move(events), std::move(sources)));
  const AppSettings settings = KESTRUM_TRY([&]() -> Result<AppSettings> {
    auto connection =
        KESTRUM_TRY(state->database().lock([] { return AppError(kStateLock, std::string(kStateLockMessage)); }));
    return load_settings(*connection);
  }());
  // Work that must not hold the start (the take-downs still owed) runs as tasks.
  state->set_background_runner([&dispatcher](std::move_only_function<void()> work) {
    // The runner keeps a reference to the dispatcher, so the dispatcher must outlive every call to
    // it. It is installed before start_take_down_pass, whose work runs as a task.
    dispatcher.spawn_task(std::move(work));
  });
  dispatcher.manage(state);
  start_take_down_pass(state);
  // With nullopt there is no second shortcut to try when the saved one cannot be bound.
  if (auto registered = register_quick_drop_shortcut(shell, settings.shortcut, std::nullopt); !registered) {
    std::fprintf(warnings, "Kestrum started without its quick-drop shortcut: %s (%s)\n",
                 registered.error().text().c_str(), registered.error().internal_cause().value_or("").c_str());
  }
  if (auto tray = shell.build_tray(); !tray) return fail(setup_error(tray.error()));
  return settings;
}

bool close_app(Dispatcher& dispatcher, std::chrono::milliseconds bound) {
  std::shared_ptr<AppState> state = dispatcher.take_state();
  if (!state) return true;  // the set-up never finished
  return close_uploads(*state, bound);
}

std::string setup_failure_line(const AppError& error) {
  std::string line = "Failed to setup app: " + error.text();
  // An absent or empty cause adds nothing, so the line never ends in "()".
  if (error.internal_cause() && !error.internal_cause()->empty()) line += " (" + *error.internal_cause() + ")";
  return line;
}

}  // namespace kestrum
