/*
 * Runs setup_app against a fake shell, a temporary home folder and a map standing in for the
 * environment, then looks at the files, shell state, warnings and error it leaves behind. The
 * SetupTest fixture holds these parts, so a test first bends one of them (a taken shortcut, a
 * failing tray, a bad settings row) and then starts the application. Commands sent through the
 * dispatcher show whether the state arrived there, and close_app shows that it is gone again. The
 * take-down test calls setup_app itself, because it needs a local HTTPS server and a prepared
 * credential store in place of the default sources.
 */
#include "commands/startup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "command_fixture.h"
#include "db/database.h"
#include "db/take_downs.h"
#include "support/memory_credential_store.h"
#include "support/scripted_https_server.h"
#include "support/test_ombrail.h"
#include "upload/gofile/gofile_client.h"
#include "upload/ombrail/device_identity.h"
#include "upload/upload_services.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeShell;

class SetupTest : public ::testing::Test {
 protected:
  Result<AppSettings> setup() {
    warnings = std::tmpfile();
    return setup_app(shell, dispatcher, AppHandle(), env(), testing::test_sources(), warnings);
  }
  // The lookup captures the fixture and reads the map when it is called, so a test may change
  // variables between two setups. An absent name gives nullopt, which is not the same as a name
  // set to empty text.
  EnvLookup env() {
    return [this](std::string_view name) -> std::optional<std::string> {
      auto found = variables.find(std::string(name));
      return found == variables.end() ? std::nullopt : std::optional(found->second);
    };
  }
  // Needs an earlier setup, as the stream is null until then. The rewind is required: setup_app
  // writes through the same stream, whose position then stands at the end of the text.
  std::string warning_text() {
    std::rewind(warnings);
    std::string text;
    // The character is kept as an int so that EOF stays distinct from a byte 0xFF.
    for (int c; (c = std::fgetc(warnings)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  // The stream is still null when a test never reached the point that opens it.
  void TearDown() override {
    if (warnings != nullptr) std::fclose(warnings);
  }

  // Must stay the first member: variables, database and drafts build their paths from it, and
  // members are initialized in the order of declaration. It is also destroyed last, after the
  // dispatcher and executor.
  testing::TempDir dir;
  std::map<std::string, std::string> variables{{"HOME", (dir / "home").string()}};
  FakeShell shell;
  Executor executor{2, 1};
  Dispatcher dispatcher{shell, AppHandle(), executor};
  std::FILE* warnings = nullptr;
  // Where the data folder lands when HOME is set and XDG_DATA_HOME is not. A test that sets
  // XDG_DATA_HOME cannot use this path.
  fs::path database = dir / "home/.local/share/com.ombrail.kestrum/kestrum.sqlite3";
  fs::path drafts = dir / "home/.cache/com.ombrail.kestrum/drafts";
};

TEST_F(SetupTest, AFirstStartMakesItsFoldersRegistersTheDefaultShortcutAndBuildsTheTray) {
  ASSERT_TRUE(setup());
  EXPECT_TRUE(fs::is_regular_file(database));
  EXPECT_TRUE(fs::is_directory(drafts));
  // Exactly 0700: one permission bit for group or others would make the comparison fail.
  EXPECT_EQ(fs::status(drafts).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(shell.registered.contains("CommandOrControl+Shift+Space"));
  EXPECT_TRUE(shell.tray_built);
  EXPECT_EQ(warning_text(), "");
  // The state is handed to the dispatcher: commands reach it.
  EXPECT_EQ(testing::send(dispatcher, testing::call_message("list_history")).envelope, R"({"ok":true,"result":[]})");
}

TEST_F(SetupTest, ATakenSavedShortcutDoesNotStopTheStart) {
  // The default shortcut is used because no settings were saved in this fresh home, so it is the
  // one the start tries to bind.
  shell.taken = {"CommandOrControl+Shift+Space"};
  ASSERT_TRUE(setup());
  EXPECT_TRUE(shell.registered.empty());
  EXPECT_TRUE(shell.tray_built);
  EXPECT_NE(warning_text().find("SHORTCUT_UNAVAILABLE"), std::string::npos) << warning_text();
}

TEST_F(SetupTest, FailuresKeepTheirOwnCodeExceptFoldersAndTray) {
  {
    variables.clear();  // no HOME, no XDG folders
    auto failed = setup();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), "SETUP_ERROR");
    // The folders are resolved before the tray is built, so this failure leaves no tray behind.
    EXPECT_FALSE(shell.tray_built);
  }
  variables = {{"HOME", (dir / "home").string()}};
  {
    shell.fail_tray = true;
    auto failed = setup();
    ASSERT_FALSE(failed);
    // The public text stays general, while the shell's own reason is kept apart as the internal
    // cause.
    EXPECT_EQ(failed.error().text(), "SETUP_ERROR: Kestrum could not initialize its local desktop services.");
    EXPECT_EQ(failed.error().internal_cause(), "no tray here");
    // Clears fail_tray and whatever the second attempt left in the shell, so the last two
    // expectations speak of the third attempt alone.
    shell = FakeShell();
  }
  {
    // The block closes this connection before the next setup opens the same database.
    auto connection = open_database(database);
    ASSERT_TRUE(connection);
    // The row is valid JSON with a number where the locale's text belongs. Storage and parsing
    // therefore succeed and the error comes from decoding, hence SERIALIZATION_ERROR and not
    // DATABASE_ERROR.
    ASSERT_TRUE(
        connection->execute("INSERT OR REPLACE INTO app_settings(id, json, updated_at) VALUES (1, '{\"locale\":1}', "
                            "'2026-01-01T00:00:00+00:00')"));
  }
  auto failed = setup();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "SERIALIZATION_ERROR");
  // Settings are read before the shortcut is bound and the tray built, so bad settings leave both
  // untouched.
  EXPECT_TRUE(shell.registered.empty());
  EXPECT_FALSE(shell.tray_built);
}

// A take-down an earlier run could not finish is sent again once the start is done, as a
// task of its own (the start does not wait for it); its row goes once the service answered.
TEST_F(SetupTest, TakeDownsStillOwedAreSentAgainAtTheStart) {
  const std::string upload_id = "AbC123_-xyZ78901";
  {
    // Plays the earlier run: the row is stored and the connection closed before the start under
    // test.
    auto db = open_database(database);
    ASSERT_TRUE(db);
    ASSERT_TRUE(keep_pending_take_down(*db, {UploadService::kOmbrail, upload_id, std::nullopt,
                                             "2026-01-01T00:00:00+00:00"}));
  }
  testing::TestCertificateAuthority authority;
  testing::ScriptedHttpsServer primary{authority, testing::ombrail_host_names()};
  primary.enqueue({.status = 204});
  auto store = std::make_shared<testing::MemoryCredentialStore>();
  store->put(std::string(kDeviceIdEntry), "0f8fad5b-d9cb-469f-a165-70867728950e");
  store->put(std::string(kDeviceTokenEntry), "tok_0123456789abcdefghijklmnopqrstuvwxyzABC");
  AppState::Sources sources = testing::test_sources();
  // Hands out the store filled above, so the start finds a device identity and token already
  // present.
  sources.credential_store = [store] { return store; };
  // Captures the server and the authority by reference, so both must outlive the setup. A failure
  // to build the fallback client is returned as the result of the whole source.
  sources.upload_services = [&](std::shared_ptr<CredentialStore> credentials)
      -> Result<std::shared_ptr<const UploadServices>> {
    auto fallback = KESTRUM_TRY(new_gofile_client(kGoFileClientLabel, credentials));
    return std::make_shared<const UploadServices>(
        UploadServices{testing::loopback_ombrail_client(primary, authority, credentials, 20s), std::move(fallback)});
  };
  warnings = std::tmpfile();
  ASSERT_TRUE(setup_app(shell, dispatcher, AppHandle(), env(), std::move(sources), warnings));

  // The request comes from a background task, so it may arrive after setup_app has returned.
  // Without the wait the next line could look at an empty list.
  ASSERT_TRUE(primary.wait_for_requests(1, 20s));
  EXPECT_EQ(primary.requests().at(0).method + " " + primary.requests().at(0).target, "DELETE /v1/uploads/" + upload_id);
  // The row goes once the service answered (a quit would have ended the deletion, the row
  // staying for the next start); the end of the run then finds the pass over.
  auto db = open_database(database);
  ASSERT_TRUE(db);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The loop ends on an empty list or on the deadline, so the list is asked once more below to
  // tell the two apart.
  while (!list_pending_take_downs(*db).value().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(list_pending_take_downs(*db).value().empty());
  // Ends the run while the server and authority, locals of this test, still exist.
  EXPECT_TRUE(close_app(dispatcher, 20s));
}

TEST_F(SetupTest, TheEndOfARunLetsTheStateGo) {
  ASSERT_TRUE(setup());
  EXPECT_TRUE(close_app(dispatcher, std::chrono::milliseconds(0)));  // no upload running: nothing to wait for
  // With the state gone the failure carries plain text, not an error object with a code.
  EXPECT_EQ(testing::send(dispatcher, testing::call_message("list_history")).envelope,
            R"({"ok":false,"text":"The application state is not available yet."})");
  EXPECT_TRUE(close_app(dispatcher));  // a second end, or one after a failed set-up, finds nothing
}

// The line says which folder could not be made and why, not only that a file failed.
TEST_F(SetupTest, AFailedSetUpNamesThePathAndTheSystemsReason) {
  const fs::path blocker = dir / "not-a-folder";
  {
    std::FILE* file = std::fopen(blocker.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  // One path component of 300 characters, above the 255 bytes that common Linux file systems allow
  // for a name.
  const fs::path too_long = dir / std::string(300, 'x');
  const std::pair<fs::path, std::string> cases[] = {
      {blocker / "data", "(not a folder: " + blocker.string() + ")"},
      {too_long, "(mkdir " + too_long.string() + ": File name too long)"},
  };
  for (const auto& [data_home, cause] : cases) {
    // An absolute XDG_DATA_HOME takes precedence over HOME, which stays valid here, so only the
    // data folder fails.
    variables["XDG_DATA_HOME"] = data_home.string();
    auto failed = setup();
    ASSERT_FALSE(failed);
    EXPECT_EQ(setup_failure_line(failed.error()),
              "Failed to setup app: IO_ERROR: A local file operation failed. " + cause);
  }
  // Without a cause the line is the error's text alone.
  EXPECT_EQ(setup_failure_line(AppError("SETUP_ERROR", "Kestrum could not initialize its local desktop services.")),
            "Failed to setup app: SETUP_ERROR: Kestrum could not initialize its local desktop services.");
}

TEST_F(SetupTest, ADatabaseThatCannotBeOpenedStopsTheStartWithItsOwnError) {
  // The parent folders are created too, so the folder step succeeds and opening the database is
  // what fails.
  fs::create_directories(database);  // a folder where the file should be
  auto failed = setup();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "DATABASE_ERROR");
}

}  // namespace
}  // namespace kestrum
