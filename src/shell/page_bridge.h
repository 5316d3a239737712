// The page bridge: the web views of the application's windows, their command channel to
// the dispatcher and the host's events to the page.
//
// The page's side, injected before any script of the page (only into the page's own
// document, kestrum://app/index.html), is one frozen global:
//
//   window.kestrumHost.invoke(command, args)  -> Promise of the reply envelope, parsed:
//       {ok: true, result}              the command's result
//       {ok: false, error: {code, message, recoverable[, context]}}   an AppError
//       {ok: false, text}               the shell's own refusal (unknown command, bad argument)
//   window.kestrumHost.facility(name, args) -> the same envelope for one of the shell's page
//       facilities (config/page_facilities.h), checked against the view's own window
//   window.kestrumHost.listen(name, callback) -> function that stops listening;
//       callback(payload) runs for every host event `name` (e.g. "upload-progress")
//
// Underneath, invoke posts [key, the JSON text {"command": ..., "args": {...}}] (facility
// posts {"facility": ..., "args": {...}}) to the script message handler "kestrum"
// (window.webkit.messageHandlers.kestrum.postMessage), whose reply is the envelope's JSON
// text; the key is the view's own random one, known only to the script. Events arrive
// through kestrumHost.deliver(name, payloadJson), called by the host with both values
// passed as arguments, never spliced into script text. The same script freezes
// Object.prototype and refuses history entries naming another path than the page's.
//
// A view navigates only to the page the host loads into it (load_page), once; every other
// navigation and every new window is refused. The page is loaded again when the view's
// web process ends other than by the host's own request. A message from any document other
// than the page served from the embedded files, or without the key (another frame, a
// script calling the handler itself), gets no answer (its promise is rejected) and never
// reaches the dispatcher.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "commands/dispatcher.h"

namespace kestrum {

struct PageViewOptions {
  WebKitWebContext* context = nullptr;
  WebKitWebView* related = nullptr;  // share the web process with this view
  Dispatcher* dispatcher = nullptr;
  std::string label;
  bool app_pages_only = true;             // the end-to-end build's foreign-page window turns it off
  bool controlled_by_automation = false;  // the end-to-end build's WebDriver session (else ignored)
  // Runs on the main thread just before each answer goes to the page: the shell delivers the
  // events still waiting, so that an answer never overtakes an event emitted before it.
  std::function<void()> before_answer{};
};

// A new view with the bridge attached (floating reference, as gtk widgets are).
WebKitWebView* create_page_view(const PageViewOptions& options);

// Loads the application's page (kPageOrigin + a window's page) into a view of
// create_page_view: the one navigation the view allows, made again after its web process
// ended.
void load_page(WebKitWebView* view, const std::string& uri);

// Whether the view shows the application's page and has finished loading it.
bool page_loaded(WebKitWebView* view);

// Main thread only. Views not showing the application's page get nothing.
void deliver_event(WebKitWebView* view, std::string_view name, std::string_view payload_json);

}  // namespace kestrum
