// Files dragged from the system onto a window reach its page as their paths, and only when
// they are dropped on it: the event "drag-drop" {"type":"drop","paths":[...]} to that view's
// page alone, or {"type":"drop","paths":[],"error":{AppError}} when a name cannot be handed
// to the page (config/page_facilities.h, dropped_files).
//
// The web engine asks for a drag's data as soon as the pointer enters a view, to let the
// page see what is dragged; a drag that merely crosses a window is no drop. So the shell
// takes every drag that names files for itself: the engine never sees it (nor the files),
// the shell answers the drag's position itself and, at the drop, hands the paths to the
// page. A drag of anything else (a link, text) is the engine's, and the view never follows
// a dropped link.
//
// While a file drag is over a view, its page is told where it is, never what it carries,
// through the same event: {"type":"enter"} as it comes in and {"type":"over"} as it moves,
// each with "position":{"x","y"} in the page's CSS pixels, and {"type":"leave"} as it goes
// (a drop's leave too, just before the drop). So the page shows its drop zone under the
// pointer as it would for a drag it saw itself.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

namespace kestrum {

// `label` names the view's window in the end-to-end build's probe.
void forward_dropped_paths(WebKitWebView* view, const std::string& label);

}  // namespace kestrum
