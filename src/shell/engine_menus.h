// The web engine's own browser interface stays out of the windows: its context menu keeps
// only the editing items of a field or a selection (cut, copy, paste, select all, input
// methods, spelling), and a page's print request opens no print dialog. The page is an
// application, not a web site: Back, Forward, Stop and Reload would do nothing (the view
// follows no navigation), and printing it is not one of its actions.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

namespace kestrum {

// `label` names the view's window in the end-to-end build's probe.
void withhold_browser_menus(WebKitWebView* view, const std::string& label);

}  // namespace kestrum
