// What the page commands, the tray and the start-up need of the running desktop shell:
// its windows by label, the global shortcut facility, the tray and the exit request.
// The GTK shell implements it; tests use a fake, so nothing here needs a display.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace kestrum {

// A failure of a shell operation, as the shell's own text.
using ShellResult = std::expected<void, std::string>;

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kQuickDropWindow = "quick-drop";

// One of the configured windows. Called on the main thread only.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual ShellResult center() = 0;
  virtual ShellResult show() = 0;
  virtual ShellResult focus() = 0;
  virtual ShellResult hide() = 0;
};

enum class ShortcutState { kPressed, kReleased };

class AppShell {
 public:
  virtual ~AppShell() = default;

  // Main thread only: window lookup, shortcuts and exit.
  virtual ShellWindow* window(std::string_view label) = 0;
  virtual ShellResult unregister_all_shortcuts() = 0;
  // `accelerator` is the settings' text (e.g. "CommandOrControl+Shift+Space"); the
  // facility parses it and fails with its text for one it cannot parse or grab.
  virtual ShellResult register_shortcut(std::string_view accelerator, std::function<void(ShortcutState)> handler) = 0;
  virtual ShellResult request_exit(int status) = 0;
  // The tray icon with its menu (see windows_and_shortcut.h for what its items do).
  virtual ShellResult build_tray() = 0;
};

}  // namespace kestrum
