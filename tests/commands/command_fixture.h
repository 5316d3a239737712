// A dispatcher over a real application state (SQLite file and drafts folder in a private
// temporary folder) and a fake shell; calls go through the bridge's message entry.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "commands/dispatcher.h"
#include "fake_shell.h"
#include "support/memory_credential_store.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace kestrum::testing {

// Production sources with the keyring replaced by memory (the services are never reached).
inline AppState::Sources test_sources() {
  AppState::Sources sources = AppState::default_sources();
  sources.credential_store = [] { return std::make_shared<MemoryCredentialStore>(); };
  return sources;
}

struct Answer {
  std::string envelope;
  int answers = 0;
  nlohmann::json json() const { return nlohmann::json::parse(envelope); }
};

// Sends one message and waits (bounded) for its answer; counts how often it was answered.
inline Answer send(Dispatcher& dispatcher, const std::string& message) {
  auto count = std::make_shared<std::atomic<int>>(0);
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  dispatcher.handle_message(message, Responder([count, promise](std::string envelope) {
                              if (count->fetch_add(1) == 0) promise->set_value(std::move(envelope));
                            }));
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer to " << message;
    return {};
  }
  return {future.get(), count->load()};
}

inline std::string call_message(std::string_view command, const nlohmann::json& args = nlohmann::json::object()) {
  return nlohmann::json{{"command", command}, {"args", args}}.dump();
}

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = AppState::create(dir / "roaming/kestrum.sqlite3", dir / "local/drafts", AppHandle(), test_sources());
    ASSERT_TRUE(created) << created.error().debug_string();
    state = *created;
    dispatcher.manage(state);
  }

  Answer call(std::string_view command, const nlohmann::json& args = nlohmann::json::object()) {
    return send(dispatcher, call_message(command, args));
  }

  TempDir dir;
  FakeShell shell;
  Executor executor{4, 2};
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  Dispatcher dispatcher{shell, events, executor};
  std::shared_ptr<AppState> state;
};

}  // namespace kestrum::testing
