#include "commands/startup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "command_fixture.h"
#include "db/database.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using testing::FakeShell;

class SetupTest : public ::testing::Test {
 protected:
  Result<void> setup() {
    warnings = std::tmpfile();
    return setup_app(shell, dispatcher, AppHandle(), env(), testing::test_sources(), warnings);
  }
  EnvLookup env() {
    return [this](std::string_view name) -> std::optional<std::string> {
      auto found = variables.find(std::string(name));
      return found == variables.end() ? std::nullopt : std::optional(found->second);
    };
  }
  std::string warning_text() {
    std::rewind(warnings);
    std::string text;
    for (int c; (c = std::fgetc(warnings)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  void TearDown() override {
    if (warnings != nullptr) std::fclose(warnings);
  }

  testing::TempDir dir;
  std::map<std::string, std::string> variables{{"HOME", (dir / "home").string()}};
  FakeShell shell;
  Executor executor{2, 1};
  Dispatcher dispatcher{shell, AppHandle(), executor};
  std::FILE* warnings = nullptr;
  fs::path database = dir / "home/.local/share/com.ombrail.kestrum/kestrum.sqlite3";
  fs::path drafts = dir / "home/.cache/com.ombrail.kestrum/drafts";
};

TEST_F(SetupTest, AFirstStartMakesItsFoldersRegistersTheDefaultShortcutAndBuildsTheTray) {
  ASSERT_TRUE(setup());
  EXPECT_TRUE(fs::is_regular_file(database));
  EXPECT_TRUE(fs::is_directory(drafts));
  EXPECT_EQ(fs::status(drafts).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(shell.registered.contains("CommandOrControl+Shift+Space"));
  EXPECT_TRUE(shell.tray_built);
  EXPECT_EQ(warning_text(), "");
  // The state is handed to the dispatcher: commands reach it.
  EXPECT_EQ(testing::send(dispatcher, testing::call_message("list_history")).envelope, R"({"ok":true,"result":[]})");
}

TEST_F(SetupTest, ATakenSavedShortcutDoesNotStopTheStart) {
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
    EXPECT_FALSE(shell.tray_built);
  }
  variables = {{"HOME", (dir / "home").string()}};
  {
    shell.fail_tray = true;
    auto failed = setup();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "SETUP_ERROR: Kestrum could not initialize its local desktop services.");
    EXPECT_EQ(failed.error().internal_cause(), "no tray here");
    shell = FakeShell();
  }
  {
    auto connection = open_database(database);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(
        connection->execute("INSERT OR REPLACE INTO app_settings(id, json, updated_at) VALUES (1, '{\"locale\":1}', "
                            "'2026-01-01T00:00:00+00:00')"));
  }
  auto failed = setup();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "SERIALIZATION_ERROR");
  EXPECT_TRUE(shell.registered.empty());
  EXPECT_FALSE(shell.tray_built);
}

TEST_F(SetupTest, ADatabaseThatCannotBeOpenedStopsTheStartWithItsOwnError) {
  fs::create_directories(database);  // a folder where the file should be
  auto failed = setup();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "DATABASE_ERROR");
}

}  // namespace
}  // namespace kestrum
