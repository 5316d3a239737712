// The shell's facilities for the page: file and folder dialogs, clipboard text, opening an
// http or https address, and operations on the calling window. The call was decoded and
// granted for the calling view's window (config/page_facilities.h); this runs it. A file
// chooser's answer naming a path that is not UTF-8 is refused with its INVALID_INPUT error.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "commands/responder.h"
#include "config/page_facilities.h"

namespace kestrum {

// Main thread only. `label` is the window of the view that sent the call.
void run_page_facility(WebKitWebView* view, const std::string& label, const FacilityCall& call, Responder responder);

}  // namespace kestrum
