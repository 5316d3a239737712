// Seams of the end-to-end build only (never compiled into the shipped program), driven by
// the environment of the desktop test:
//   KESTRUM_E2E_PROBE       file that receives one line per shell event (probe.h)
//   KESTRUM_E2E_SCREENSHOT  PNG of the main window once its page has answered get_bootstrap
//   KESTRUM_E2E_PAGE_SCRIPT the body of a function run in each application page once loaded,
//                           with the window's label as `e2eLabel`; it reports through the title
//   KESTRUM_E2E_SHOTS       folder for pictures a page asks for with the title "Kestrum shot NAME"
//   KESTRUM_E2E_FOREIGN_URL pages other than the application's (one address a line), each
//                           opened in an extra window ("foreign", "foreign-2", ...) whose
//                           view carries the same command bridge and follows no page rule
//   KESTRUM_E2E_FOREIGN_SCRIPT the body of a function run in each of those once loaded
//   KESTRUM_E2E_SERVICE_PORT, KESTRUM_E2E_CA_FILE  fake services on the loopback interface
//   KESTRUM_E2E_AUTOMATION  set: a WebDriver (WebKitWebDriver) may drive the main window's view
//   KESTRUM_E2E_QUIT_BOUND_MS how long the quit waits for the uploads' clean-up, so a test
//                           reaches the end of the program while a pack or a scan still runs
#pragma once

#include <chrono>
#include <string_view>

#include <webkit2/webkit2.h>

#include "app/app_state.h"

namespace kestrum {
class GtkShell;
}

namespace kestrum::e2e {

// Whether the test asked for a WebDriver session; the main view is then made controllable.
bool automation_wanted();
// Lets a WebDriver session start on the context; its new browsing context is the main view.
void allow_automation(WebKitWebContext* context);
// The view a WebDriver session is given.
void remember_main_view(WebKitWebView* view);

// Probes loads and title changes of the view; takes the screenshot for "main".
void watch_view(WebKitWebView* view, std::string_view label);

// The upload services, routed to the loopback fakes when the test names them.
AppState::Sources service_sources();

// The quit's wait for the uploads: the test's bound, else the program's own.
std::chrono::milliseconds quit_bound();

// Runs once the set-up succeeded.
void after_start(GtkShell& shell, WebKitWebContext* context);

}  // namespace kestrum::e2e
