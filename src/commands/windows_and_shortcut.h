// What the tray, the windows, a second launch and the quick-drop shortcut do, over the
// shell's AppShell. Everything here runs on the shell's main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/app_shell.h"
#include "core/result.h"

namespace kestrum {

// Tray menu items, in menu order: id and text.
struct TrayItem {
  std::string_view id;
  std::string_view text;
};
inline constexpr TrayItem kTrayItems[] = {{"open", "Open Kestrum"}, {"quick", "Quick Drop"}, {"quit", "Quit"}};
inline constexpr std::string_view kTrayTooltip = "Kestrum";

// Looks the window up; "main" is centred first; shows and focuses it, ignoring failures.
void show_window(AppShell& app, std::string_view label);

// "quick" shows quick-drop, "open" shows main, "quit" asks the loop to end with status 0
// (or ends the process at once when it cannot); any other id does nothing.
void on_tray_menu_event(AppShell& app, std::string_view item_id);

// The tray's activation (the indicator's secondary activation stands for a click).
void on_tray_activate(AppShell& app);

// A close request hides the window instead; returns true: the close is prevented.
bool on_window_close_requested(ShellWindow& window);

// A second launch: main is shown and focused, not centred.
void on_second_instance(AppShell& app);

// WINDOW_NOT_FOUND without the window; WINDOW_ERROR when it cannot be shown or focused.
Result<void> show_quick_drop_window(AppShell& app);

// Unregisters every shortcut, binds `shortcut`; when that fails, binds a different
// fallback (its outcome ignored) and answers SHORTCUT_UNAVAILABLE.
Result<void> register_quick_drop_shortcut(AppShell& app, std::string_view shortcut,
                                          const std::optional<std::string>& fallback);

// Registers the text with the handler that shows quick-drop when pressed.
ShellResult bind_quick_drop_shortcut(AppShell& app, std::string_view shortcut);

}  // namespace kestrum
