/*
 * Checks how tray, window and shortcut events turn into calls on the shell, using a FakeShell that
 * records them per window. The handlers are called directly with a shell whose windows, taken
 * shortcuts or failure flags were set beforehand; the expectations then compare the recorded call
 * lists, which also fixes the order of the calls. The shortcut tests follow one sequence:
 * unregister what is bound, try the new shortcut, and on refusal try the fallback. A press then
 * travels through the fake shell to the Quick Drop window.
 */
#include "commands/windows_and_shortcut.h"

#include <gtest/gtest.h>

#include "fake_shell.h"

namespace kestrum {
namespace {

using testing::FakeShell;
using Calls = std::vector<std::string>;

TEST(TrayMenu, EachItemDoesItsOneThing) {
  struct Case {
    std::string item;
    Calls main;
    Calls quick_drop;
    // An exit with status 0 must differ from no exit at all, so the absence of a request is
    // nullopt.
    std::optional<int> exit_status;
  };
  const Case cases[] = {
      {"open", {"center", "show", "focus"}, {}, std::nullopt},
      {"quick", {}, {"show", "focus"}, std::nullopt},
      {"quit", {}, {}, 0},
      {"Quit", {}, {}, std::nullopt},
      {"settings", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new shell per case, since call lists add up. Items are matched exactly: "Quit" with a
    // capital does nothing, while "quit" exits with 0.
    FakeShell shell;
    on_tray_menu_event(shell, c.item);
    EXPECT_EQ(shell.windows["main"].calls, c.main) << c.item;
    EXPECT_EQ(shell.windows["quick-drop"].calls, c.quick_drop) << c.item;
    EXPECT_EQ(shell.exit_status, c.exit_status) << c.item;
  }
}

TEST(TrayMenu, TheItemsAndTooltipAreTheProductsTexts) {
  // An assertion, not an expectation: the indexing below must not run past a shorter array.
  ASSERT_EQ(std::size(kTrayItems), 3u);
  EXPECT_EQ(kTrayItems[0].id, "open");
  EXPECT_EQ(kTrayItems[0].text, "Open Kestrum");
  EXPECT_EQ(kTrayItems[1].id, "quick");
  EXPECT_EQ(kTrayItems[1].text, "Quick Drop");
  EXPECT_EQ(kTrayItems[2].id, "quit");
  EXPECT_EQ(kTrayItems[2].text, "Quit");
  EXPECT_EQ(kTrayTooltip, "Kestrum");
}

TEST(Windows, ActivationCloseAndSecondLaunch) {
  FakeShell shell;
  on_tray_activate(shell);
  EXPECT_EQ(shell.windows["quick-drop"].calls, (Calls{"show", "focus"}));

  shell.windows["main"].visible = true;
  // The close request is answered with true and the window is only hidden. It still exists, so a
  // second launch can show it again.
  EXPECT_TRUE(on_window_close_requested(shell.windows["main"]));
  EXPECT_FALSE(shell.windows["main"].visible);

  on_second_instance(shell);
  // The list was not cleared after the close, so it begins with that "hide"; the second launch
  // added "show" and "focus".
  EXPECT_EQ(shell.windows["main"].calls, (Calls{"hide", "show", "focus"}));  // not centred
  EXPECT_TRUE(shell.windows["main"].visible);

  FakeShell bare;
  bare.windows.clear();
  on_second_instance(bare);  // no window: nothing, no crash
  show_window(bare, "main");
}

TEST(Windows, ShowQuickDropReportsEachFailure) {
  struct Case {
    const char* name;
    bool remove = false;
    bool fail_show = false;
    bool fail_focus = false;
    std::string_view code;
    std::string message;
  };
  const Case cases[] = {
      {"missing", true, false, false, "WINDOW_NOT_FOUND", "The Quick Drop window is unavailable."},
      {"show", false, true, false, "WINDOW_ERROR", "Quick Drop could not be shown."},
      {"focus", false, false, true, "WINDOW_ERROR", "Quick Drop could not receive focus."},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    shell.windows["quick-drop"].fail_show = c.fail_show;
    shell.windows["quick-drop"].fail_focus = c.fail_focus;
    // Erased after the flags are set, because indexing the map above would create the window
    // again.
    if (c.remove) shell.windows.erase("quick-drop");
    auto shown = show_quick_drop_window(shell);
    ASSERT_FALSE(shown) << c.name;
    EXPECT_EQ(shown.error().code(), c.code) << c.name;
    EXPECT_EQ(shown.error().message(), c.message) << c.name;
    EXPECT_TRUE(shown.error().recoverable());
    // A cause exists only where a window call failed. For a missing window no call was made, so
    // there is nothing to report.
    EXPECT_EQ(shown.error().internal_cause().has_value(), !c.remove) << c.name;
  }
  FakeShell shell;
  shell.windows["quick-drop"].visible = true;
  EXPECT_TRUE(show_quick_drop_window(shell));  // already visible is no error
}

TEST(Shortcut, RegistersReplacesAndFallsBack) {
  FakeShell shell;
  // nullopt means that no fallback exists, as at a first registration.
  ASSERT_TRUE(register_quick_drop_shortcut(shell, "CommandOrControl+Shift+Space", std::nullopt));
  // The one in effect again: step 1 removed it first, so it binds.
  ASSERT_TRUE(register_quick_drop_shortcut(shell, "CommandOrControl+Shift+Space", "Alt+K"));
  // One entry, not two: the new binding replaced the old one, and Alt+K was not bound because the
  // fallback was not needed.
  EXPECT_EQ(shell.registered.size(), 1u);

  shell.taken = {"Control+K"};
  // The bound shortcut is removed, Control+K is refused, and the fallback is bound. The call still
  // reports the refusal although a shortcut works again, so success of the fallback must not be
  // read as success of the change.
  auto refused = register_quick_drop_shortcut(shell, "Control+K", "CommandOrControl+Shift+Space");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "SHORTCUT_UNAVAILABLE");
  EXPECT_EQ(refused.error().message(), "This shortcut is unavailable. Choose another key combination.");
  EXPECT_EQ(refused.error().internal_cause(), "Control+K is taken");
  ASSERT_EQ(shell.registered.size(), 1u);
  EXPECT_TRUE(shell.registered.contains("CommandOrControl+Shift+Space"));  // the fallback is active again

  // A fallback equal to the refused shortcut is not tried a second time; none remains.
  shell.attempts.clear();
  // The binding restored above is removed first, then the one attempt fails. That leaves the shell
  // without a shortcut.
  EXPECT_FALSE(register_quick_drop_shortcut(shell, "Control+K", "Control+K"));
  EXPECT_EQ(shell.attempts, (std::vector<std::string>{"Control+K"}));
  EXPECT_TRUE(shell.registered.empty());
}

TEST(Shortcut, AFacilityThatCannotUnregisterStopsEverything) {
  FakeShell shell;
  shell.fail_unregister = true;
  auto failed = register_quick_drop_shortcut(shell, "Alt+K", "Alt+J");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "SHORTCUT_REGISTRATION_FAILED");
  EXPECT_EQ(failed.error().message(), "Quick Drop could not update its global shortcut.");
  EXPECT_EQ(failed.error().internal_cause(), "unregister refused");
  // Neither the new shortcut nor the fallback was attempted: registering while an old binding may
  // remain could leave two active.
  EXPECT_TRUE(shell.attempts.empty());
}

TEST(Shortcut, PressingShowsQuickDropReleasingDoesNothing) {
  FakeShell shell;
  ASSERT_TRUE(register_quick_drop_shortcut(shell, "Alt+K", std::nullopt));
  // Registration alone binds the handler. It receives both states, and the release must not show
  // the window a second time.
  shell.press("Alt+K", ShortcutState::kReleased);
  EXPECT_TRUE(shell.windows["quick-drop"].calls.empty());
  shell.press("Alt+K", ShortcutState::kPressed);
  EXPECT_EQ(shell.windows["quick-drop"].calls, (Calls{"show", "focus"}));
  // Without the window the press is swallowed.
  shell.windows.erase("quick-drop");
  // No expectation follows; the test passes if the handler returns normally although showing the
  // window fails.
  shell.press("Alt+K", ShortcutState::kPressed);
}

}  // namespace
}  // namespace kestrum
