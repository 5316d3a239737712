// The shared state of the running application: the long-lived services and the three
// separately locked parts (database, prepared drafts, running upload jobs). Built once at
// set-up, handed to the shell, reached by every command handler through a shared handle.
// A handler takes one lock at a time and never holds one while it waits on the network.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "app/job_folders.h"
#include "app/take_down_claims.h"
#include "core/clock.h"
#include "core/credential_store.h"
#include "core/event_sink.h"
#include "core/executor.h"
#include "core/poisonable.h"
#include "core/result.h"
#include "core/work_gate.h"
#include "db/sqlite.h"
#include "files/draft.h"

namespace kestrum {

class DiscordClient;    // the Discord integration's client, built last
struct UploadServices;  // upload/upload_services.h

// Job id -> the job's cancellation source; cancelling a copy is seen by every holder.
using UploadJobs = std::unordered_map<std::string, CancellationSource>;

// Runs work that must not delay its caller (the executor's task pool in the program).
using BackgroundRunner = std::function<void(std::move_only_function<void()>)>;

class AppState {
 public:
  // Where the services come from. Production uses default_sources(); tests put an
  // in-memory credential store and loopback clients in their place.
  struct Sources {
    std::function<std::shared_ptr<CredentialStore>()> credential_store;
    std::function<Result<std::shared_ptr<const UploadServices>>(std::shared_ptr<CredentialStore>)> upload_services;
    // Empty: the state is built without a Discord client (tests of other parts).
    std::function<Result<std::shared_ptr<DiscordClient>>(AppHandle, std::shared_ptr<CredentialStore>)> discord_client;
    const Clock* clock = &system_clock();
  };
  static Sources default_sources();

  // Builds the state in this order, the first failure ending it with its own error:
  // credential store, upload services, database (opened and migrated), drafts folder
  // (created, entries older than a day removed), upload-jobs map, Discord client.
  static Result<std::shared_ptr<AppState>> create(const std::filesystem::path& database_path,
                                                  std::filesystem::path drafts_dir, AppHandle app,
                                                  Sources sources = default_sources());

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  // The parts go in the reverse order of their making: the Discord client (its bridge's
  // worker joined first) before the drafts, the database and the upload services.
  ~AppState();

  // Null while no Discord integration is built in.
  const std::shared_ptr<DiscordClient>& discord_client() const { return discord_client_; }
  const UploadServices& upload_services() const { return *upload_services_; }
  const std::shared_ptr<const UploadServices>& upload_services_handle() const { return upload_services_; }

  // Each lock answers STATE_LOCK_ERROR once a holder failed while holding it.
  Poisonable<Connection>& database() { return database_; }
  Poisonable<DraftStore>& drafts() { return drafts_; }
  Poisonable<UploadJobs>& upload_jobs() { return upload_jobs_; }
  // Every upload job holds a pass from its start to the end of its clean-up; a quit closes
  // the gate: running jobs are cancelled and waited for (bounded), new ones refused.
  WorkGate& upload_gate() { return upload_gate_; }
  // The temporary folders of the running jobs, removed at the quit whatever the jobs do.
  JobFolders& job_folders() { return job_folders_; }
  // The owed take-downs a job or a pass is working on, and the one pass at a time.
  TakeDownClaims& take_down_claims() { return take_down_claims_; }

  // The clock the state was built with: store timestamps of new rows.
  const Clock& clock() const { return *clock_; }

  // Set once by the set-up, before the state is shared. Without a runner the work runs on
  // the caller's thread (tests of the parts below the program).
  void set_background_runner(BackgroundRunner run) { background_ = std::move(run); }
  void run_in_background(std::move_only_function<void()> work) const {
    if (background_) {
      background_(std::move(work));
    } else {
      work();
    }
  }

 private:
  struct Token {};

 public:
  AppState(Token, std::shared_ptr<DiscordClient> discord_client, std::shared_ptr<const UploadServices> upload_services,
           Connection database, DraftStore drafts, const Clock& clock);

 private:
  const Clock* clock_;
  std::shared_ptr<DiscordClient> discord_client_;
  std::shared_ptr<const UploadServices> upload_services_;
  Poisonable<Connection> database_;
  Poisonable<DraftStore> drafts_;
  Poisonable<UploadJobs> upload_jobs_;
  WorkGate upload_gate_;
  JobFolders job_folders_;
  TakeDownClaims take_down_claims_;
  BackgroundRunner background_;
};

}  // namespace kestrum
