/*
 * Turns a page message into a command call: it reads the message strictly, finds the table entry,
 * bundles name, arguments, state and responder into a CommandCall, and runs the handler at once or
 * as a task. The state is shared between threads under a mutex; it is handed in by manage and
 * taken back by take_state, and a call made outside that span gets a null state.
 */
#include "commands/dispatcher.h"

#include <utility>

#include <fmt/format.h>

namespace kestrum {

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

// The spawners hold the executor by reference, so it must outlive the dispatcher and the calls it
// created.
Dispatcher::Dispatcher(AppShell& app, AppHandle events, Executor& executor, std::span<const CommandEntry> table)
    : Dispatcher(
          app, std::move(events), [&executor](std::move_only_function<void()> job) { executor.spawn(std::move(job)); },
          [&executor](std::move_only_function<void()> job) {
            executor.spawn_blocking([job = std::move(job)]() mutable -> Result<void> {
              job();
              return {};
            });
          },
          table) {}

Dispatcher::Dispatcher(AppShell& app, AppHandle events, Spawner spawn_task, Spawner spawn_blocking,
                       std::span<const CommandEntry> table)
    : app_(app),
      events_(std::move(events)),
      spawn_task_(std::move(spawn_task)),
      spawn_blocking_(std::move(spawn_blocking)),
      table_(table) {}

void Dispatcher::manage(std::shared_ptr<AppState> state) {
  std::lock_guard lock(state_mutex_);
  state_ = std::move(state);
}

std::shared_ptr<AppState> Dispatcher::take_state() {
  std::lock_guard lock(state_mutex_);
  // Calls already created keep their own shared_ptr, so the state may live on after this returns.
  return std::exchange(state_, nullptr);
}

bool Dispatcher::invoke_handler(std::string_view name, Json args, Responder&& responder) {
  const CommandEntry* entry = nullptr;
  for (const auto& candidate : table_) {
    if (candidate.name == name) {
      entry = &candidate;
      break;
    }
  }
  if (entry == nullptr) return false;

  std::shared_ptr<AppState> state;
  {
    // Only the pointer is copied under the lock; the handler runs after its release, so a long
    // command blocks neither manage nor take_state.
    std::lock_guard lock(state_mutex_);
    state = state_;
  }
  CommandCall call(std::string(name), std::move(args), app_, events_, std::move(state), std::move(responder),
                   spawn_blocking_);
  if (entry->run == RunMode::kInline) {
    entry->handler(call);
    return true;
  }
  // A task that is dropped unrun (lost, or refused because no thread could be started for
  // it) destroys the call, whose responder then answers BACKGROUND_TASK_ERROR.
  spawn_task_([handler = entry->handler, call = std::make_shared<CommandCall>(std::move(call))]() { handler(*call); });
  return true;
}

void Dispatcher::handle_message(std::string_view message, Responder responder) {
  auto parsed = parse_json_strict(message);
  if (!parsed || !parsed->is_object()) {
    responder.refuse("The message is not a command call.");
    return;
  }
  // The reader keeps the last of a repeated key; a call naming its command twice is refused.
  static constexpr JsonField kCallFields[] = {{"command"}, {"args", false}};
  auto fields = record_fields(*parsed, "command call", kCallFields);
  if (!fields) {
    responder.refuse("The message is not a command call.");
    return;
  }
  // The fields come back in the order of kCallFields: 0 is the command, 1 the arguments, null when
  // left out.
  const Json* command = (*fields)[0];
  if (!command->is_string()) {
    responder.refuse("The message names no command.");
    return;
  }
  Json args = Json::object();
  if (const Json* found = (*fields)[1]; found != nullptr && !found->is_null()) {
    if (!found->is_object()) {
      responder.refuse("The arguments of a command call must be an object.");
      return;
    }
    args = *found;
  }
  const std::string name = command->get<std::string>();
  // Here std::move only casts; invoke_handler takes from the responder only once the name is
  // found, so it is still usable for the refusal.
  if (!invoke_handler(name, std::move(args), std::move(responder))) responder.refuse(command_not_found_text(name));
}

}  // namespace kestrum
