// The page commands: one line per command in kCommands, one handler per command that
// decodes the arguments in the table's order, then runs the body.
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/history_flows.h"
#include "app/upload_job.h"
#include "commands/discord_handlers.h"
#include "commands/dispatcher.h"
#include "commands/local_commands.h"
#include "commands/windows_and_shortcut.h"
#include "core/settings.h"

namespace kestrum {

namespace {

// Argument shorthands: the key is the page's, the command name is the call's.
template <class T>
auto required(CommandCall& call, std::string_view key) {
  return required_arg<T>(call.args(), call.name(), key);
}
template <class T>
auto optional(CommandCall& call, std::string_view key) {
  return optional_arg<T>(call.args(), call.name(), key);
}

// Hands the database work to the blocking pool and waits for its result, as the other handlers
// that use call.blocking do. The wait holds the calling thread, so such a handler belongs in the
// table as kTask; kInline would stall the thread that dispatched the call.
void get_bootstrap_command(CommandCall& call) {
  auto state = KESTRUM_STATE(call);
  // The closure captures its own shared_ptr, so the state outlives the work on the other thread
  // even if the dispatcher gives its state up meanwhile.
  call.answer(call.blocking([state] { return get_bootstrap(state->database()); }));
}

void create_draft_from_paths_command(CommandCall& call) {
  // KESTRUM_ARG returns from the handler after refusing, so the lines below run only with a
  // decoded value.
  auto paths = KESTRUM_ARG(call, required<std::vector<std::string>>(call, "paths"));
  auto state = KESTRUM_STATE(call);
  call.answer_json_text(
      call.blocking([state, paths = std::move(paths)] { return create_draft_from_paths(state->drafts(), paths); }));
}

void create_draft_from_text_command(CommandCall& call) {
  // Arguments are decoded one after the other and before the state is checked: a call lacking text
  // is refused for that key, whatever suggestedName holds and whether or not a state exists.
  auto text = KESTRUM_ARG(call, required<std::string>(call, "text"));
  auto suggested_name = KESTRUM_ARG(call, optional<std::string>(call, "suggestedName"));
  auto state = KESTRUM_STATE(call);
  // The closure is mutable because it moves its text on into the draft call; std::move on a const
  // capture would not move.
  call.answer_json_text(
      call.blocking([state, text = std::move(text), suggested_name = std::move(suggested_name)]() mutable {
        return create_draft_from_text(state->drafts(), std::move(text), suggested_name);
      }));
}

void scan_draft_command(CommandCall& call) {
  auto draft_id = KESTRUM_ARG(call, required<std::string>(call, "draftId"));
  auto state = KESTRUM_STATE(call);
  call.answer_json_text(call.blocking(
      [state, draft_id = std::move(draft_id)] { return scan_draft(state->drafts(), state->database(), draft_id); }));
}

void redact_draft_command(CommandCall& call) {
  auto draft_id = KESTRUM_ARG(call, required<std::string>(call, "draftId"));
  auto finding_ids = KESTRUM_ARG(call, required<std::vector<std::string>>(call, "findingIds"));
  auto state = KESTRUM_STATE(call);
  call.answer_json_text(call.blocking([state, draft_id = std::move(draft_id), finding_ids = std::move(finding_ids)] {
    return redact_draft(state->drafts(), draft_id, finding_ids);
  }));
}

void save_settings_command(CommandCall& call) {
  // The whole settings record is read by app_settings_from_map before the database is touched, so
  // a record that does not decode changes nothing stored.
  auto settings =
      KESTRUM_ARG(call, required_record_arg<AppSettings>(call.args(), call.name(), "settings", app_settings_from_map));
  auto state = KESTRUM_STATE(call);
  call.answer(call.blocking([state, settings] { return save_settings(state->database(), settings); }));
}

void list_history_command(CommandCall& call) {
  auto state = KESTRUM_STATE(call);
  // Runs directly in the task, without the blocking pool, so no closure has to own anything.
  call.answer_json_text(list_history(state->database()));
}

void start_upload_command(CommandCall& call) {
  auto request = KESTRUM_ARG(
      call, required_record_arg<UploadRequest>(call.args(), call.name(), "request", upload_request_from_json));
  auto state = KESTRUM_STATE(call);
  // The job runs in this task; the reference keeps the state alive for as long as it does.
  auto result = run_upload_job(call.events(), state, request);
  // The answer overloads take JSON or void results, not an upload result, so failure and success
  // are sent by hand: the error as a rejection, the value after conversion to JSON.
  if (!result) return call.responder().reject(std::move(result).error());
  call.responder().resolve(upload_result_to_json(*result));
}

void cancel_upload_command(CommandCall& call) {
  auto job_id = KESTRUM_ARG(call, required<std::string>(call, "jobId"));
  auto state = KESTRUM_STATE(call);
  // Runs inline, so a cancel request does not wait for a task to start. The local shared_ptr keeps
  // the state alive during the call.
  call.answer(cancel_upload(*state, job_id));
}

void delete_remote_command(CommandCall& call) {
  auto history_id = KESTRUM_ARG(call, required<std::string>(call, "historyId"));
  auto state = KESTRUM_STATE(call);
  call.answer(delete_remote(*state, history_id));
}

void regenerate_link_command(CommandCall& call) {
  auto history_id = KESTRUM_ARG(call, required<std::string>(call, "historyId"));
  auto ttl_seconds = KESTRUM_ARG(call, required<std::uint64_t>(call, "ttlSeconds"));
  auto state = KESTRUM_STATE(call);
  auto result = regenerate_link(*state, history_id, ttl_seconds);
  if (!result) return call.responder().reject(std::move(result).error());
  call.responder().resolve(upload_result_to_json(*result));
}

// Needs no state, so it works before the dispatcher has been given one. It touches shell windows,
// which only the main thread may use, so it must stay inline and the dispatcher must be called
// there.
void show_quick_drop_command(CommandCall& call) { call.answer(show_quick_drop_window(call.app())); }

void register_quick_drop_shortcut_command(CommandCall& call) {
  auto shortcut = KESTRUM_ARG(call, required<std::string>(call, "shortcut"));
  // A missing or null fallbackShortcut arrives as an empty optional; a value that does not decode
  // refuses the call before any shortcut is registered.
  auto fallback = KESTRUM_ARG(call, optional<std::string>(call, "fallbackShortcut"));
  call.answer(register_quick_drop_shortcut(call.app(), shortcut, fallback));
}

// The dispatcher takes the first entry whose name matches exactly, so a repeated name would leave
// the later entry unreachable. The mode decides the thread: kInline runs on the dispatching
// thread, kTask goes to the task spawner.
constexpr CommandEntry kCommands[] = {
    {"get_bootstrap", RunMode::kTask, get_bootstrap_command},
    {"create_draft_from_paths", RunMode::kTask, create_draft_from_paths_command},
    {"create_draft_from_text", RunMode::kTask, create_draft_from_text_command},
    {"scan_draft", RunMode::kTask, scan_draft_command},
    {"redact_draft", RunMode::kTask, redact_draft_command},
    {"list_history", RunMode::kTask, list_history_command},
    {"save_settings", RunMode::kTask, save_settings_command},
    {"start_upload", RunMode::kTask, start_upload_command},
    {"cancel_upload", RunMode::kInline, cancel_upload_command},
    {"delete_remote", RunMode::kTask, delete_remote_command},
    {"regenerate_link", RunMode::kTask, regenerate_link_command},
    {"discord_send_text", RunMode::kTask, discord_send_text_command},
    {"send_drop_to_discord_friend", RunMode::kTask, send_drop_to_discord_friend_command},
    {"show_quick_drop", RunMode::kInline, show_quick_drop_command},
    {"register_quick_drop_shortcut", RunMode::kInline, register_quick_drop_shortcut_command},
    {"discord_sdk_status", RunMode::kInline, discord_sdk_status_command},
    {"discord_connect", RunMode::kInline, discord_connect_command},
    {"discord_disconnect", RunMode::kInline, discord_disconnect_command},
    {"discord_get_current_user", RunMode::kInline, discord_get_current_user_command},
    // Tasks: reading, marking and ordering a large friends list must not hold the window.
    {"discord_list_friends", RunMode::kTask, discord_list_friends_command},
    {"discord_refresh_friends", RunMode::kTask, discord_refresh_friends_command},
    {"discord_set_favorite", RunMode::kInline, discord_set_favorite_command},
    {"discord_get_capabilities", RunMode::kInline, discord_get_capabilities_command},
    {"discord_open_message_in_discord", RunMode::kInline, discord_open_message_in_discord_command},
    {"discord_open_social_settings", RunMode::kInline, discord_open_social_settings_command},
    {"get_discord_send_history", RunMode::kInline, get_discord_send_history_command},
    {"discord_get_rate_limit_state", RunMode::kInline, discord_get_rate_limit_state_command},
};

}  // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const CommandEntry> command_table() { return kCommands; }

}  // namespace kestrum
