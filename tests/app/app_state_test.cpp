#include "app/app_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/error_catalogue.h"
#include "db/settings_store.h"
#include "support/memory_credential_store.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "upload/upload_services.h"

namespace kestrum::testing {
namespace {

namespace fs = std::filesystem;

// Sources that record the order in which the state asked for its parts.
struct RecordingSources {
  std::vector<std::string> steps;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::optional<AppError> discord_failure;
  bool with_discord = false;

  AppState::Sources sources() {
    AppState::Sources out;
    out.credential_store = [this] {
      steps.push_back("credentials");
      return store;
    };
    out.upload_services =
        [this](std::shared_ptr<CredentialStore> given) -> Result<std::shared_ptr<const UploadServices>> {
      steps.push_back(given == store ? "upload services (same store)" : "upload services (other store)");
      return std::make_shared<const UploadServices>();
    };
    if (with_discord) {
      out.discord_client = [this](AppHandle,
                                  std::shared_ptr<CredentialStore> given) -> Result<std::shared_ptr<DiscordClient>> {
        steps.push_back(given == store ? "discord (same store)" : "discord (other store)");
        if (discord_failure) return fail(*discord_failure);
        return std::shared_ptr<DiscordClient>();  // the integration is not built here
      };
    }
    return out;
  }
};

bool has_migrated_schema(const fs::path& database_file) {
  auto connection = Connection::open(database_file.string());
  if (!connection) return false;
  auto statement = connection->prepare("SELECT max(version) FROM schema_migrations");
  if (!statement || !statement->step().value_or(false)) return false;
  return statement->column_int64(0).value_or(0) == 5;
}

TEST(AppStateTest, BuildsEveryPartInOrderAroundOneCredentialStore) {
  TempDir dir;
  RecordingSources sources;
  sources.with_discord = true;
  auto state = AppState::create(dir / "data/kestrum.sqlite3", dir / "cache/drafts",
                                std::make_shared<RecordingEventSink>(), sources.sources());
  ASSERT_TRUE(state.has_value()) << state.error().debug_string();
  EXPECT_EQ(sources.steps,
            (std::vector<std::string>{"credentials", "upload services (same store)", "discord (same store)"}));
  EXPECT_TRUE(fs::is_directory(dir / "cache/drafts"));

  auto database = (*state)->database().lock();
  ASSERT_TRUE(database.has_value());
  EXPECT_TRUE(load_settings(**database).has_value());
  auto drafts = (*state)->drafts().lock();
  ASSERT_TRUE(drafts.has_value());
  EXPECT_EQ((*drafts)->drafts_dir, dir / "cache/drafts");
  EXPECT_TRUE((*drafts)->drafts.empty());
}

TEST(AppStateTest, FirstFailingStepEndsTheBuildWithItsOwnError) {
  TempDir dir;
  dir.write("blocker", "a file where a folder should be");

  {  // The database cannot be made: nothing after it runs, no drafts folder appears.
    RecordingSources sources;
    sources.with_discord = true;
    auto state = AppState::create(dir / "blocker/db/kestrum.sqlite3", dir / "drafts-a",
                                  std::make_shared<RecordingEventSink>(), sources.sources());
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().code(), errors::kIoError) << state.error().debug_string();
    EXPECT_FALSE(fs::exists(dir / "drafts-a"));
    EXPECT_EQ(sources.steps.size(), 2u);
  }
  {  // The drafts path is a file: IO_ERROR once the database was opened and migrated.
    RecordingSources sources;
    sources.with_discord = true;
    auto state = AppState::create(dir / "b/kestrum.sqlite3", dir / "blocker", std::make_shared<RecordingEventSink>(),
                                  sources.sources());
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().code(), errors::kIoError) << state.error().debug_string();
    EXPECT_TRUE(has_migrated_schema(dir / "b/kestrum.sqlite3"));
    EXPECT_TRUE(fs::is_regular_file(dir / "blocker"));
    EXPECT_EQ(sources.steps.size(), 2u);  // the Discord client was never asked for
  }
  {  // The Discord client refuses: its error, unchanged, after database and drafts were prepared.
    RecordingSources sources;
    sources.with_discord = true;
    sources.discord_failure = AppError("DISCORD_APPLICATION_ID_INVALID", "bad id", false);
    auto state = AppState::create(dir / "c/kestrum.sqlite3", dir / "drafts-c", std::make_shared<RecordingEventSink>(),
                                  sources.sources());
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error(), *sources.discord_failure);
    EXPECT_TRUE(has_migrated_schema(dir / "c/kestrum.sqlite3"));
    EXPECT_TRUE(fs::is_directory(dir / "drafts-c"));
  }
  {  // The upload services fail: unchanged, and no database file is made.
    RecordingSources sources;
    auto built = sources.sources();
    const AppError refused("UPLOAD_SERVICE_ERROR", "Le client GoFile n’a pas pu démarrer.");
    built.upload_services = [&](std::shared_ptr<CredentialStore>) -> Result<std::shared_ptr<const UploadServices>> {
      return fail(refused);
    };
    auto state =
        AppState::create(dir / "d/kestrum.sqlite3", dir / "drafts-d", std::make_shared<RecordingEventSink>(), built);
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error(), refused);
    EXPECT_FALSE(fs::exists(dir / "d"));
  }
}

TEST(AppStateTest, AStaleDraftIsRemovedAtBuild) {
  TempDir dir;
  dir.write("drafts/old/upload.zip", "x");
  dir.write("drafts/new/upload.zip", "y");
  fs::last_write_time(dir / "drafts/old", fs::file_time_type::clock::now() - std::chrono::hours(25));
  RecordingSources sources;
  auto state = AppState::create(dir / "kestrum.sqlite3", dir / "drafts", std::make_shared<RecordingEventSink>(),
                                sources.sources());
  ASSERT_TRUE(state.has_value()) << state.error().debug_string();
  EXPECT_FALSE(fs::exists(dir / "drafts/old"));
  EXPECT_TRUE(fs::exists(dir / "drafts/new/upload.zip"));
}

}  // namespace
}  // namespace kestrum::testing
