// The end-to-end build's WebDriver seam: WebKitWebDriver starts the program with the
// remote inspector open, and its session's first browsing context is the main window's
// own view, so the test drives the real window rather than a window of its own.
#include <cstdlib>

#include "shell/e2e_hooks.h"
#include "shell/probe.h"

namespace kestrum::e2e {

namespace {
WebKitWebView* g_main_view = nullptr;
}

bool automation_wanted() { return std::getenv("KESTRUM_E2E_AUTOMATION") != nullptr; }

void remember_main_view(WebKitWebView* view) { g_main_view = view; }

void allow_automation(WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                     probe("automation-started", webkit_automation_session_get_id(session));
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, "kestrum");
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                                        probe("automation-view", g_main_view != nullptr ? "main" : "none");
                                        return g_main_view;
                                      }),
                                      nullptr);
                   }),
                   nullptr);
}

}  // namespace kestrum::e2e
