// Page command dispatch: the exact-name table, argument decoding in the table's order,
// inline or task execution, and exactly one answer per call.
//
// A page calls a command with a JSON message {"command": name, "args": {...}} and gets
// one envelope back (see responder.h). Adding a command is one line in command_table.cpp
// plus its handler: a function that decodes its arguments with KESTRUM_ARG, runs its body
// and answers with `call.answer(...)`.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "commands/app_shell.h"
#include "commands/arguments.h"
#include "commands/responder.h"
#include "core/event_sink.h"
#include "core/executor.h"
#include "core/json.h"

namespace kestrum {

class AppState;

class CommandCall {
 public:
  using BlockingRunner = std::function<void(std::move_only_function<void()>)>;

  CommandCall(std::string name, Json args, AppShell& app, AppHandle events, std::shared_ptr<AppState> state,
              Responder responder, BlockingRunner run_blocking)
      : name_(std::move(name)),
        args_(std::move(args)),
        app_(app),
        events_(std::move(events)),
        state_(std::move(state)),
        responder_(std::move(responder)),
        run_blocking_(std::move(run_blocking)) {}

  std::string_view name() const { return name_; }
  const Json& args() const { return args_; }
  AppShell& app() { return app_; }
  // Where upload jobs send their "upload-progress" events: every window.
  const AppHandle& events() const { return events_; }
  // The state registered at set-up; null only before it was.
  const std::shared_ptr<AppState>& state() const { return state_; }
  Responder& responder() { return responder_; }

  void answer(const Result<OrderedJson>& outcome) {
    if (outcome) {
      responder_.resolve(*outcome);
    } else {
      responder_.reject(outcome.error());
    }
  }
  // A result that is already JSON text.
  void answer_json_text(const Result<std::string>& outcome) {
    if (outcome) {
      responder_.resolve_json_text(*outcome);
    } else {
      responder_.reject(outcome.error());
    }
  }
  void answer(const Result<void>& outcome) {
    if (outcome) {
      responder_.resolve(nullptr);
    } else {
      responder_.reject(outcome.error());
    }
  }

  // Runs `work` (returning Result<T>) on the blocking pool and waits for it without
  // holding anything; a closure that is lost or throws answers BACKGROUND_TASK_ERROR.
  template <class F>
  auto blocking(F work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    std::promise<R> promise;
    auto future = promise.get_future();
    run_blocking_([work = std::move(work), promise = std::move(promise)]() mutable {
      promise.set_value(run_as_background_task(work));
    });
    try {
      return future.get();
    } catch (const std::exception& ex) {  // broken promise: the pool dropped the closure
      return fail(background_task_error(ex.what()));
    }
  }

 private:
  std::string name_;
  Json args_;
  AppShell& app_;
  AppHandle events_;
  std::shared_ptr<AppState> state_;
  Responder responder_;
  BlockingRunner run_blocking_;
};

// Inside a handler: the decoded argument, or the shell's refusal answered and return.
#define KESTRUM_ARG(call, expr)                             \
  __extension__({                                           \
    auto kestrum_arg_ = (expr);                             \
    if (!kestrum_arg_) {                                    \
      (call).responder().refuse(kestrum_arg_.error().text); \
      return;                                               \
    }                                                       \
    std::move(kestrum_arg_).value();                        \
  })

// Inside a handler: the managed state, or the shell's refusal when none was registered.
#define KESTRUM_STATE(call)                                                     \
  __extension__({                                                               \
    if (!(call).state()) {                                                      \
      (call).responder().refuse("The application state is not available yet."); \
      return;                                                                   \
    }                                                                           \
    std::shared_ptr<AppState>((call).state());                                  \
  })

enum class RunMode { kInline, kTask };

struct CommandEntry {
  std::string_view name;
  RunMode run;
  void (*handler)(CommandCall&);
};

// Every command of the application, in the table's order.
std::span<const CommandEntry> command_table();

// The shell's refusal for a name that is not a command.
std::string command_not_found_text(std::string_view name);

class Dispatcher {
 public:
  using Spawner = std::function<void(std::move_only_function<void()>)>;

  // Tasks go to the executor's task pool, blocking work to its blocking pool.
  Dispatcher(AppShell& app, AppHandle events, Executor& executor,
             std::span<const CommandEntry> table = command_table());
  // For tests: explicit spawners (one may drop what it is given).
  Dispatcher(AppShell& app, AppHandle events, Spawner spawn_task, Spawner spawn_blocking,
             std::span<const CommandEntry> table = command_table());

  // Set-up hands the state over once it exists; calls before that cannot take it.
  void manage(std::shared_ptr<AppState> state);
  // At the program's end: the state handed back; later calls find none.
  std::shared_ptr<AppState> take_state();

  // Runs `work` as a task, as a command's body runs (not on the caller's thread).
  void spawn_task(std::move_only_function<void()> work) { spawn_task_(std::move(work)); }

  // Exact, case-sensitive name match. False: not a command, and `responder` is left to
  // the caller untouched. True: answered (inline) or handed to a task that answers.
  bool invoke_handler(std::string_view name, Json args, Responder&& responder);

  // The bridge's entry: reads the page's message strictly and refuses, with a plain
  // text, what cannot be dispatched (not JSON, no command name, unknown command).
  void handle_message(std::string_view message, Responder responder);

 private:
  AppShell& app_;
  AppHandle events_;
  Spawner spawn_task_;
  Spawner spawn_blocking_;
  std::span<const CommandEntry> table_;
  std::mutex state_mutex_;
  std::shared_ptr<AppState> state_;
};

}  // namespace kestrum
