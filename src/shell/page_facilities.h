// The shell's facilities for the page: file and folder dialogs, clipboard text, opening an
// http or https address, and operations on the calling window. The call was decoded and
// granted for the calling view's window (config/page_facilities.h); this runs it.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "commands/responder.h"
#include "config/page_facilities.h"

namespace kestrum {

// Main thread only. `label` is the window of the view that sent the call.
void run_page_facility(WebKitWebView* view, const std::string& label, const FacilityCall& call, Responder responder);

// Forwards files dropped on the view to its page as the event "drag-drop"
// {"type":"drop","paths":[...]}: the web engine alone would hide their paths. Only local
// files are forwarded (another host's file URI is left out), and a drop of files never
// reaches the engine; a dropped link is the page's to take (the view never follows it).
void forward_dropped_paths(WebKitWebView* view);

}  // namespace kestrum
