/*
 * Turns tray, window, second-launch and shortcut events into calls on the shell's windows. Direct
 * user gestures ignore a window that is missing or will not show, while show_quick_drop_window
 * reports those failures to its caller. The shortcut handler uses that reporting function but
 * drops its result, having nobody to answer.
 */
#include "commands/windows_and_shortcut.h"

#include <cstdlib>

#include "core/error_catalogue.h"

namespace kestrum {

using namespace errors;

void show_window(AppShell& app, std::string_view label) {
  ShellWindow* window = app.window(label);
  if (window == nullptr) return;
  if (label == kMainWindow) (void)window->center();
  (void)window->show();
  (void)window->focus();
}

void on_tray_menu_event(AppShell& app, std::string_view item_id) {
  if (item_id == "quick") {
    show_window(app, kQuickDropWindow);
  } else if (item_id == "open") {
    show_window(app, kMainWindow);
  } else if (item_id == "quit") {
    // A false answer from request_exit means no loop took the request, so the process ends here
    // instead of leaving "quit" without effect.
    if (!app.request_exit(0)) std::exit(0);
  }
}

void on_tray_activate(AppShell& app) { show_window(app, kQuickDropWindow); }

bool on_window_close_requested(ShellWindow& window) {
  (void)window.hide();
  return true;
}

void on_second_instance(AppShell& app) {
  ShellWindow* main = app.window(kMainWindow);
  if (main == nullptr) return;
  (void)main->show();
  (void)main->focus();
}

Result<void> show_quick_drop_window(AppShell& app) {
  ShellWindow* window = app.window(kQuickDropWindow);
  if (window == nullptr) return fail(AppError(kWindowNotFound, std::string(kWindowNotFoundMessage)));
  if (auto shown = window->show(); !shown) {
    return fail(AppError(kWindowError, std::string(kWindowShowMessage), true, shown.error()));
  }
  if (auto focused = window->focus(); !focused) {
    return fail(AppError(kWindowError, std::string(kWindowFocusMessage), true, focused.error()));
  }
  return {};
}

ShellResult bind_quick_drop_shortcut(AppShell& app, std::string_view shortcut) {
  // The handler keeps a reference to the shell, which must therefore outlive the registration.
  // States other than kPressed are ignored, so letting go of the keys does not show the window a
  // second time.
  return app.register_shortcut(shortcut, [&app](ShortcutState state) {
    if (state == ShortcutState::kPressed) (void)show_quick_drop_window(app);
  });
}

Result<void> register_quick_drop_shortcut(AppShell& app, std::string_view shortcut,
                                          const std::optional<std::string>& fallback) {
  // Clearing comes first so that the previous shortcut does not stay active beside the new one. If
  // clearing fails, nothing is bound and the fallback is not tried.
  if (auto cleared = app.unregister_all_shortcuts(); !cleared) {
    return fail(
        AppError(kShortcutRegistrationFailed, std::string(kShortcutRegistrationFailedMessage), true, cleared.error()));
  }
  auto bound = bind_quick_drop_shortcut(app, shortcut);
  if (bound) return {};
  // A fallback equal to the shortcut that just failed is skipped. Even when the fallback binds,
  // the error below is returned, so the caller knows the requested shortcut is not in force.
  if (fallback && *fallback != shortcut) (void)bind_quick_drop_shortcut(app, *fallback);
  return fail(AppError(kShortcutUnavailable, std::string(kShortcutUnavailableMessage), true, bound.error()));
}

}  // namespace kestrum
