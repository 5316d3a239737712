// A shell without a display: windows that record what was done to them (and can be told
// to fail), a shortcut facility with keys "held by another application", and the exit.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/app_shell.h"

namespace kestrum::testing {

class FakeWindow final : public ShellWindow {
 public:
  ShellResult center() override { return record("center"); }
  ShellResult show() override {
    if (fail_show) return std::unexpected("show refused");
    visible = true;
    return record("show");
  }
  ShellResult focus() override {
    if (fail_focus) return std::unexpected("focus refused");
    return record("focus");
  }
  ShellResult hide() override {
    visible = false;
    return record("hide");
  }

  std::vector<std::string> calls;
  bool visible = false;
  bool fail_show = false;
  bool fail_focus = false;

 private:
  ShellResult record(std::string call) {
    calls.push_back(std::move(call));
    return {};
  }
};

class FakeShell final : public AppShell {
 public:
  FakeShell() {
    windows[std::string(kMainWindow)];
    windows[std::string(kQuickDropWindow)];
  }

  ShellWindow* window(std::string_view label) override {
    auto found = windows.find(std::string(label));
    return found == windows.end() ? nullptr : &found->second;
  }
  ShellResult unregister_all_shortcuts() override {
    if (fail_unregister) return std::unexpected("unregister refused");
    registered.clear();
    return {};
  }
  ShellResult register_shortcut(std::string_view accelerator, std::function<void(ShortcutState)> handler) override {
    attempts.emplace_back(accelerator);
    if (taken.contains(std::string(accelerator))) return std::unexpected(std::string(accelerator) + " is taken");
    registered[std::string(accelerator)] = std::move(handler);
    return {};
  }
  ShellResult request_exit(int status) override {
    exit_status = status;
    return {};
  }
  ShellResult build_tray() override {
    if (fail_tray) return std::unexpected("no tray here");
    tray_built = true;
    return {};
  }

  // Simulates the facility calling the handler of the registered accelerator.
  void press(const std::string& accelerator, ShortcutState state) { registered.at(accelerator)(state); }

  std::map<std::string, FakeWindow> windows;
  std::map<std::string, std::function<void(ShortcutState)>> registered;
  std::vector<std::string> attempts;
  std::set<std::string> taken;
  bool fail_unregister = false;
  bool fail_tray = false;
  bool tray_built = false;
  std::optional<int> exit_status;
};

}  // namespace kestrum::testing
