// Until the desktop shell exists, the program runs the local set-up it has: the data
// folders, the database with its migrations, the settings and the drafts folder clean-up.
#include <cstdio>

#include "build_config.h"
#include "core/app_paths.h"
#include "db/database.h"
#include "db/history.h"
#include "db/settings_store.h"
#include "files/drafts_cleanup.h"

namespace {

kestrum::Result<void> run() {
  using namespace kestrum;
  const AppPaths paths = KESTRUM_TRY(resolve_app_paths());
  Connection database = KESTRUM_TRY(open_database(paths.database_file()));
  KESTRUM_TRY(new_draft_store(paths.drafts_dir()));
  const AppSettings settings = KESTRUM_TRY(load_settings(database));
  const auto history = KESTRUM_TRY(list_history_entries(database));
  std::printf("Kestrum %s\n  database: %s\n  drafts:   %s\n  settings: %s\n  history:  %zu upload(s)\n",
              build::kVersion, paths.database_file().c_str(), paths.drafts_dir().c_str(),
              serialize_app_settings(settings).c_str(), history.size());
  return {};
}

}  // namespace

int main() {
  if (auto started = run(); !started) {
    std::fprintf(stderr, "Kestrum failed to start: %s\n", started.error().text().c_str());
    return 1;
  }
  return 0;
}
