// A bridge whose texts, status and answers the test sets, reached through the same
// function table as the real one. It records the calls it gets and the strings it
// hands out, and fires events as the bridge's worker would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discord/bridge_api.h"

namespace kestrum::testing {

class ScriptedBridge {
 public:
  struct Send {
    std::string recipient_id;
    std::string message;
    std::string request_id;
  };

  ScriptedBridge();
  ~ScriptedBridge();

  // The table whose create answers this bridge (or null when `fail_create`).
  BridgeApi api();

  // What the getters answer (bytes as they are, so tests can hand out invalid UTF-8).
  std::int32_t status = 1;
  bool valid = true;
  bool fail_create = false;
  std::string build_info = R"({"mode":"real","sdkVersion":"provided"})";
  std::string capabilities =
      R"({"friendsList":true,"directTextMessages":true,"directAttachments":false,"messageHistory":false,"presence":true})";
  std::string current_user = "null";
  std::string friends = "[]";
  std::string refresh_token;
  // Whether queued operations are taken.
  bool accept = true;
  // Runs inside destroy, as the worker's last callback would while destroy joins it.
  std::function<void()> during_destroy;

  // Calls made so far, e.g. "resume tok", "authorize", "send 123".
  std::vector<std::string> calls() const;
  std::vector<Send> sends() const;
  // Waits until `count` sends were taken; false after the time-out.
  bool wait_for_sends(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Calls the event callback as the worker thread would.
  void fire(std::uint32_t kind, std::string_view json);
  void fire_bytes(std::uint32_t kind, const char* data, std::size_t len);

  std::uint64_t created_with_application_id() const { return application_id_; }
  bool destroyed() const { return destroyed_; }
  // Strings handed out and not yet freed; freed strings whose bytes were all zero.
  int outstanding_strings() const { return outstanding_; }
  std::vector<std::string> zeroed_on_free() const { return zeroed_; }

 private:
  BridgeText hand_out(const std::string& text);
  void record(std::string call);

  friend struct ScriptedBridgeAccess;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<Send> sends_;
  BridgeEventCallbackFn callback_ = nullptr;
  void* user_data_ = nullptr;
  std::uint64_t application_id_ = 0;
  bool destroyed_ = false;
  int outstanding_ = 0;
  std::vector<std::string> zeroed_;
  std::vector<std::pair<char*, std::string>> secrets_;  // refresh tokens handed out
};

}  // namespace kestrum::testing
