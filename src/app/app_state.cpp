/*
 * Builds the application's shared state from replaceable factory functions and takes it apart
 * again. create() runs the factories in turn, gives the same credential store to the upload
 * services and the Discord client, and hands the finished parts to a constructor that just moves
 * them into place. Every step that can fail comes before that constructor, so a caller gets a
 * complete state or an error.
 */
#include "app/app_state.h"

#include <utility>

#include "core/secret_service_store.h"
#include "db/database.h"
#include "discord/client.h"
#include "discord/native_bridge.h"
#include "files/drafts_cleanup.h"
#include "upload/upload_services.h"

namespace kestrum {

AppState::Sources AppState::default_sources() {
  Sources sources;
  sources.credential_store = [] { return new_os_credential_store(); };
  sources.upload_services = [](std::shared_ptr<CredentialStore> store) {
    return create_upload_services(std::move(store));
  };
  sources.discord_client = [](AppHandle app,
                              std::shared_ptr<CredentialStore> store) -> Result<std::shared_ptr<DiscordClient>> {
    return KESTRUM_TRY(discord_client_new(native_bridge_api(), std::move(app), std::move(store)));
  };
  return sources;
}

AppState::AppState(Token, std::shared_ptr<DiscordClient> discord_client,
                   std::shared_ptr<const UploadServices> upload_services, Connection database, DraftStore drafts,
                   const Clock& clock)
    : clock_(&clock),
      discord_client_(std::move(discord_client)),
      upload_services_(std::move(upload_services)),
      database_(std::move(database)),
      drafts_(std::move(drafts)) {}

// Members are destroyed in reverse order of declaration, which would keep discord_client_ until
// after the drafts and the database. The reset drops this handle first.
AppState::~AppState() { discord_client_.reset(); }

Result<std::shared_ptr<AppState>> AppState::create(const std::filesystem::path& database_path,
                                                   std::filesystem::path drafts_dir, AppHandle app, Sources sources) {
  // What a step built is released in reverse order when a later step fails; effects on
  // disk (a migrated database, old drafts removed) stay.
  std::shared_ptr<CredentialStore> credentials = sources.credential_store();
  // Passed as a copy, because the Discord client's factory below needs the same store.
  std::shared_ptr<const UploadServices> upload_services = KESTRUM_TRY(sources.upload_services(credentials));
  Connection database = KESTRUM_TRY(open_database(database_path, *sources.clock));
  DraftStore drafts = KESTRUM_TRY(new_draft_store(drafts_dir, *sources.clock));
  std::shared_ptr<DiscordClient> discord_client;
  if (sources.discord_client) {
    discord_client = KESTRUM_TRY(sources.discord_client(std::move(app), std::move(credentials)));
  }
  // make_shared needs a public constructor; the private Token type keeps outside code from naming
  // its first argument. The clock is kept by address, so it must outlive the state.
  return std::make_shared<AppState>(Token{}, std::move(discord_client), std::move(upload_services), std::move(database),
                                    std::move(drafts), *sources.clock);
}

}  // namespace kestrum
