#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "command_fixture.h"
#include "db/history.h"
#include "support/refusing_thread_starter.h"

namespace kestrum {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::call_message;
using testing::CommandTest;

const json kDefaultSettings = {{"locale", "fr"},
                               {"theme", "system"},
                               {"shortcut", "CommandOrControl+Shift+Space"},
                               {"scannerEnabled", true},
                               {"scanArchives", false},
                               {"historyRetentionDays", 90},
                               {"copyLinkAfterUpload", true}};

void expect_refusal(const Answer& answer, std::string_view must_mention, const std::string& what) {
  const json reply = answer.json();
  EXPECT_EQ(answer.answers, 1) << what;
  EXPECT_EQ(reply["ok"], false) << what;
  ASSERT_TRUE(reply.contains("text") && reply["text"].is_string()) << what << ": " << answer.envelope;
  EXPECT_FALSE(reply.contains("error")) << what;
  EXPECT_NE(reply["text"].get<std::string>().find(must_mention), std::string::npos) << what << ": " << reply["text"];
}

TEST_F(CommandTest, OnlyExactNamesAreCommands) {
  for (const std::string name : {"get_bootstrap ", " get_bootstrap", "Get_bootstrap", "GET_BOOTSTRAP", "get_bootstra",
                                 "get_bootstrapx", "", "plugin:window|show"}) {
    const Answer answer = call(name);
    EXPECT_EQ(answer.envelope, json({{"ok", false}, {"text", "Command " + name + " not found"}}).dump()) << name;
    EXPECT_EQ(answer.answers, 1);
  }
  // invoke_handler leaves an unknown call to the shell, responder untouched.
  bool answered = false;
  Responder responder([&](std::string) { answered = true; });
  EXPECT_FALSE(dispatcher.invoke_handler("get_bootstrap ", json::object(), std::move(responder)));
  EXPECT_FALSE(answered);
  EXPECT_FALSE(responder.answered());
}

TEST_F(CommandTest, MessagesThatAreNotCallsAreRefused) {
  for (const std::string message :
       {"", "not json", "[]", R"({"args":{}})", R"({"command":7})", R"({"command":"get_bootstrap","args":[]})",
        R"({"command":"get_bootstrap","command":"list_history"})"}) {
    const Answer answer = testing::send(dispatcher, message);
    EXPECT_EQ(answer.json()["ok"], false) << message;
    EXPECT_TRUE(answer.json().contains("text")) << message;
  }
}

TEST_F(CommandTest, UndecodableArgumentsAreTheShellsPlainTextRefusal) {
  json missing_key = kDefaultSettings;
  missing_key.erase("copyLinkAfterUpload");
  json fractional = kDefaultSettings;
  fractional["historyRetentionDays"] = 1.5;
  const struct {
    std::string command;
    json args;
    std::string_view mentions;
  } cases[] = {
      {"scan_draft", json::object(), "draftId"},
      {"scan_draft", {{"draftId", 5}}, "draftId"},
      {"scan_draft", {{"draftId", nullptr}}, "draftId"},
      {"create_draft_from_paths", json::object(), "paths"},
      {"create_draft_from_paths", {{"paths", "/etc"}}, "paths"},
      {"create_draft_from_paths", {{"paths", {1}}}, "paths"},
      {"create_draft_from_text", {{"suggestedName", "a.txt"}}, "text"},
      {"create_draft_from_text", {{"text", "x"}, {"suggestedName", 3}}, "suggestedName"},
      {"redact_draft", {{"draftId", "x"}}, "findingIds"},
      {"save_settings", json::object(), "settings"},
      {"save_settings", {{"settings", missing_key}}, "settings"},
      {"save_settings", {{"settings", fractional}}, "settings"},
      {"register_quick_drop_shortcut", json::object(), "shortcut"},
      {"regenerate_link", {{"historyId", "h"}, {"ttlSeconds", -1}}, "ttlSeconds"},
      {"regenerate_link", {{"historyId", "h"}, {"ttlSeconds", 3600.5}}, "ttlSeconds"},
      {"regenerate_link", {{"historyId", "h"}, {"ttlSeconds", 1e3}}, "ttlSeconds"},
      {"regenerate_link", {{"historyId", "h"}, {"ttlSeconds", "3600"}}, "ttlSeconds"},
      {"regenerate_link", {{"ttlSeconds", 3600}}, "historyId"},
      {"delete_remote", json::object(), "historyId"},
      {"cancel_upload", json::object(), "jobId"},
      {"cancel_upload", {{"jobId", 1}}, "jobId"},
      {"start_upload", json::object(), "request"},
      {"start_upload",
       {{"request", {{"draftId", "d"}, {"title", "t"}, {"description", ""}, {"ttlSeconds", 60}}}},
       "request"},
      {"register_quick_drop_shortcut", {{"shortcut", "Alt+K"}, {"fallbackShortcut", false}}, "fallbackShortcut"},
  };
  for (const auto& c : cases) {
    const Answer answer = call(c.command, c.args);
    expect_refusal(answer, c.mentions, c.command + " " + c.args.dump());
    expect_refusal(answer, c.command, c.command + " " + c.args.dump());
  }
  // No body ran: no draft was made, no shortcut touched, no settings stored.
  EXPECT_TRUE((*state->drafts().lock())->drafts.empty());
  EXPECT_TRUE(shell.attempts.empty());
  EXPECT_EQ(call("get_bootstrap").json()["result"]["settings"], kDefaultSettings);
}

TEST_F(CommandTest, ABodyErrorReachesThePageInItsPageForm) {
  EXPECT_EQ(
      call("scan_draft", {{"draftId", "nope"}}).envelope,
      R"({"ok":false,"error":{"code":"DRAFT_NOT_FOUND","message":"The local draft has expired. Prepare it again.","recoverable":true}})");
  const json refused = call("save_settings", {{"settings",
                                               [] {
                                                 json s = kDefaultSettings;
                                                 s["locale"] = "de";
                                                 s["theme"] = "blue";
                                                 return s;
                                               }()}})
                           .json();
  EXPECT_EQ(refused["error"]["code"], "INVALID_INPUT");
  EXPECT_EQ(refused["error"]["message"], "Unsupported language.");
}

TEST_F(CommandTest, UploadAndHistoryCommandsAnswerTheirBodiesErrors) {
  const json request = {
      {"draftId", "nope"}, {"title", "t"}, {"description", ""}, {"ttlSeconds", 3600}, {"acknowledgeFindings", false}};
  EXPECT_EQ(call("start_upload", {{"request", request}}).json()["error"]["code"], "DRAFT_NOT_FOUND");
  EXPECT_TRUE(events->events().empty());  // no progress for a draft that is not there
  EXPECT_EQ(call("cancel_upload", {{"jobId", "not-running"}}).envelope, R"({"ok":true,"result":null})");
  EXPECT_EQ(call("delete_remote", {{"historyId", "nope"}}).json()["error"]["code"], "HISTORY_NOT_FOUND");
  EXPECT_EQ(call("regenerate_link", {{"historyId", "nope"}, {"ttlSeconds", 3600}}).json()["error"]["code"],
            "HISTORY_NOT_FOUND");
}

TEST_F(CommandTest, BootstrapSettingsAndHistory) {
  // Keys in the records' order, not alphabetical.
  EXPECT_EQ(
      call("get_bootstrap").envelope,
      R"({"ok":true,"result":{"settings":{"locale":"fr","theme":"system","shortcut":"CommandOrControl+Shift+Space",)"
      R"("scannerEnabled":true,"scanArchives":false,"historyRetentionDays":90,"copyLinkAfterUpload":true},)"
      R"("history":[],"discordSends":[]}})");
  json chosen = kDefaultSettings;
  chosen["locale"] = "en";
  chosen["theme"] = "dark";
  chosen["shortcut"] = "  Alt+K  ";
  chosen["historyRetentionDays"] = 3650;
  EXPECT_EQ(call("save_settings", {{"settings", chosen}}).json()["result"], chosen);
  EXPECT_EQ(call("get_bootstrap").json()["result"]["settings"], chosen);
  EXPECT_EQ(call("list_history").envelope, R"({"ok":true,"result":[]})");
}

// The listing is written as text straight from the rows; the start-up's history goes
// through the records' JSON values. Both must answer the page the same bytes.
TEST_F(CommandTest, ListedHistoryIsTheBootstrapsHistoryByteForByte) {
  HistoryEntry full{"h-1",
                    "résumé \"v2\" \\ tab\there\n\x01.pdf",
                    UploadService::kGoFile,
                    "scope-1",
                    std::nullopt,
                    "rm_1",
                    std::nullopt,
                    1234,
                    "application/pdf",
                    "2026-12-01T10:00:00.000Z",
                    "2027-01-01T00:00:00Z",
                    std::nullopt,
                    "available"};
  HistoryEntry legacy{
      "h-2", "notes.txt",  UploadService::kLegacy,     std::nullopt, "transfer",   "rm_2",   "uploads/h-2",
      0,     "text/plain", "2026-12-02T10:00:00.000Z", std::nullopt, std::nullopt, "unknown"};
  {
    auto connection = state->database().lock();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(insert_history_entry(**connection, full));
    ASSERT_TRUE(insert_history_entry(**connection, legacy));
  }
  const std::string listed = call("list_history").envelope;
  const std::string prefix = R"({"ok":true,"result":)";
  ASSERT_TRUE(listed.starts_with(prefix) && listed.ends_with("}")) << listed;
  const std::string history = listed.substr(prefix.size(), listed.size() - prefix.size() - 1);
  EXPECT_NE(history.find(R"("id":"h-2")"), std::string::npos) << history;
  EXPECT_LT(history.find(R"("id":"h-2")"), history.find(R"("id":"h-1")")) << "newest first";
  EXPECT_EQ(history.find("scope-1"), std::string::npos) << "the scope is never shown";
  EXPECT_NE(call("get_bootstrap").envelope.find(R"("history":)" + history + R"(,"discordSends")"), std::string::npos)
      << history;
}

TEST_F(CommandTest, DraftsAreMadeScannedAndRedacted) {
  const std::string secret = "aws_key = AKIAIOSFODNN7EXAMPLF\n";
  const json draft = call("create_draft_from_text", {{"text", secret}}).json();
  ASSERT_EQ(draft["ok"], true) << draft;
  EXPECT_EQ(draft["result"]["title"], "snippet.txt");  // suggestedName missing counts as null
  const std::string id = draft["result"]["id"];

  const json report = call("scan_draft", {{"draftId", id}}).json();
  ASSERT_EQ(report["ok"], true) << report;
  ASSERT_FALSE(report["result"]["findings"].empty()) << report;
  const std::string finding = report["result"]["findings"][0]["id"];

  const json redacted = call("redact_draft", {{"draftId", id}, {"findingIds", {finding}}}).json();
  ASSERT_EQ(redacted["ok"], true) << redacted;
  EXPECT_NE(redacted["result"]["id"], id);
  EXPECT_EQ(call("redact_draft", {{"draftId", id}, {"findingIds", json::array()}}).json()["error"]["message"],
            "No redaction target was selected.");

  const json folder =
      call("create_draft_from_paths", {{"paths", {dir.write("pick/a.txt", "hello").parent_path().string()}}}).json();
  ASSERT_EQ(folder["ok"], true) << folder;
  EXPECT_EQ(folder["result"]["kind"], "folder");
  EXPECT_EQ(call("create_draft_from_paths", {{"paths", json::array()}}).json()["error"]["message"],
            "No file or folder was selected.");
}

TEST_F(CommandTest, APoisonedDatabaseLockFailsOnlyTheDatabaseCommands) {
  try {
    auto held = state->database().lock();
    ASSERT_TRUE(held);
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  const std::string lock_error =
      R"({"ok":false,"error":{"code":"STATE_LOCK_ERROR","message":"The local application state is temporarily unavailable.","recoverable":true}})";
  EXPECT_EQ(call("get_bootstrap").envelope, lock_error);
  EXPECT_EQ(call("list_history").envelope, lock_error);
  EXPECT_EQ(call("save_settings", {{"settings", kDefaultSettings}}).envelope, lock_error);
  const json draft = call("create_draft_from_text", {{"text", "still works"}, {"suggestedName", nullptr}}).json();
  EXPECT_EQ(draft["ok"], true) << draft;
  EXPECT_EQ(call("scan_draft", {{"draftId", draft["result"]["id"]}}).envelope, lock_error);  // reads the settings
}

TEST_F(CommandTest, WindowAndShortcutCommandsRunInline) {
  EXPECT_EQ(call("show_quick_drop").envelope, R"({"ok":true,"result":null})");
  EXPECT_TRUE(shell.windows["quick-drop"].visible);

  EXPECT_EQ(call("register_quick_drop_shortcut", {{"shortcut", "Alt+K"}}).envelope, R"({"ok":true,"result":null})");
  shell.taken = {"Control+K"};
  EXPECT_EQ(
      call("register_quick_drop_shortcut", {{"shortcut", "Control+K"}, {"fallbackShortcut", "Alt+K"}}).envelope,
      R"({"ok":false,"error":{"code":"SHORTCUT_UNAVAILABLE","message":"This shortcut is unavailable. Choose another key combination.","recoverable":true}})");
  EXPECT_TRUE(shell.registered.contains("Alt+K"));
}

TEST_F(CommandTest, ConcurrentDraftBuildsBothSucceed) {
  Answer first, second;
  std::thread other([&] { first = call("create_draft_from_text", {{"text", "one"}}); });
  second = call("create_draft_from_text", {{"text", "two"}});
  other.join();
  ASSERT_EQ(first.json()["ok"], true);
  ASSERT_EQ(second.json()["ok"], true);
  EXPECT_NE(first.json()["result"]["id"], second.json()["result"]["id"]);
}

TEST(Dispatch, ACallWhoseTaskOrClosureIsDroppedIsStillAnsweredOnce) {
  testing::FakeShell shell;
  const std::string background_error =
      R"({"ok":false,"error":{"code":"BACKGROUND_TASK_ERROR","message":"A local background task failed.","recoverable":true}})";
  const auto drop = [](std::move_only_function<void()>) {};
  const auto run_now = [](std::move_only_function<void()> job) { job(); };

  Dispatcher dropping_tasks(shell, AppHandle(), drop, run_now);
  Answer lost = testing::send(dropping_tasks, call_message("list_history"));
  EXPECT_EQ(lost.answers, 1);
  // Without a managed state the task would refuse; here the task never ran at all.
  EXPECT_EQ(lost.envelope, background_error);

  testing::TempDir dir;
  auto created = AppState::create(dir / "kestrum.sqlite3", dir / "drafts", AppHandle(), testing::test_sources());
  ASSERT_TRUE(created);
  Dispatcher dropping_closures(shell, AppHandle(), run_now, drop);
  dropping_closures.manage(*created);
  Answer unjoined = testing::send(dropping_closures, call_message("get_bootstrap"));
  EXPECT_EQ(unjoined.answers, 1);
  EXPECT_EQ(unjoined.envelope, background_error);
}

// A command whose task cannot get a thread (the system refuses one) is answered once with
// BACKGROUND_TASK_ERROR on the caller's thread, instead of an exception thrown into the
// shell's main loop, and it does not run later when threads can be started again.
TEST(Dispatch, ACommandNoThreadCanBeStartedForIsAnsweredOnceAndNeverRuns) {
  testing::FakeShell shell;
  testing::RefusingThreadStarter threads;
  std::vector<std::shared_ptr<std::atomic<int>>> counts;
  std::vector<std::string> envelopes;
  {
    Executor executor(2, 1, threads.starter());
    Dispatcher dispatcher(shell, AppHandle(), executor);
    const auto send_counted = [&] {
      auto count = std::make_shared<std::atomic<int>>(0);
      auto answered = std::make_shared<std::promise<std::string>>();
      auto envelope = answered->get_future();
      counts.push_back(count);
      dispatcher.handle_message(call_message("list_history"), Responder([count, answered](std::string text) {
                                  if (count->fetch_add(1) == 0) answered->set_value(std::move(text));
                                }));
      ASSERT_EQ(envelope.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      envelopes.push_back(envelope.get());
    };
    send_counted();
    EXPECT_EQ(threads.refused->load(), 1);
    threads.refusing->store(false);
    send_counted();
  }  // the executor runs whatever is still queued before it ends
  ASSERT_EQ(envelopes.size(), 2u);
  EXPECT_EQ(
      envelopes[0],
      R"({"ok":false,"error":{"code":"BACKGROUND_TASK_ERROR","message":"A local background task failed.","recoverable":true}})");
  // The second ran: with no state managed, its task refuses.
  EXPECT_EQ(json::parse(envelopes[1]).value("text", ""), "The application state is not available yet.");
  for (const auto& count : counts) EXPECT_EQ(count->load(), 1);
}

TEST(Dispatch, BeforeTheStateIsManagedStateCommandsAreRefused) {
  testing::FakeShell shell;
  Executor executor{2, 1};
  Dispatcher dispatcher(shell, AppHandle(), executor);
  const Answer answer = testing::send(dispatcher, call_message("get_bootstrap"));
  EXPECT_EQ(answer.json()["ok"], false);
  EXPECT_TRUE(answer.json().contains("text"));
  EXPECT_EQ(testing::send(dispatcher, call_message("show_quick_drop")).envelope, R"({"ok":true,"result":null})");
}

}  // namespace
}  // namespace kestrum
