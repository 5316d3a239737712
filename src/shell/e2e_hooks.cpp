/*
 * Lets a test watch and steer the running program through environment variables. watch_view hangs
 * signal handlers on a view; they write to the probe file, start the page's script when a load
 * finishes and read the page's title as its way to answer or to ask for a picture. Pictures are
 * taken asynchronously, so their outcome is probed from a callback. after_start opens the foreign
 * windows and puts them under the same watch, with a label that selects their own script.
 */
#include "shell/e2e_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <unistd.h>

#include "commands/startup.h"
#include "shell/page_bridge.h"
#include "shell/probe.h"
#include "shell/shell.h"

namespace kestrum::e2e {

void probe(std::string_view event, std::string_view detail) {
  static std::mutex mutex;
  // The variable is read and the file opened once, on the first call; static initialization is
  // thread-safe, so this needs no lock.
  static std::FILE* file = [] {
    const char* path = std::getenv("KESTRUM_E2E_PROBE");
    return path != nullptr ? std::fopen(path, "a") : nullptr;
  }();
  if (file == nullptr) return;
  std::lock_guard lock(mutex);
  // A string_view need not end in a null byte, hence the explicit lengths; the lock keeps lines
  // from different threads whole.
  std::fprintf(file, "%.*s %.*s\n", static_cast<int>(event.size()), event.data(), static_cast<int>(detail.size()),
               detail.data());
  // Flushed per line so that a reader of the file sees the event while the program still runs.
  std::fflush(file);
}

namespace {

void save_snapshot(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const char* path = std::getenv("KESTRUM_E2E_SCREENSHOT");
  if (surface == nullptr || path == nullptr) {
    probe("screenshot-failed", error != nullptr ? error->message : "no surface");
    g_clear_error(&error);
    return;
  }
  const bool written = cairo_surface_write_to_png(surface, path) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  probe(written ? "screenshot" : "screenshot-failed", path);
}

// The desktop test's script, run in each application page once loaded, with the view's
// label as `e2eLabel`; it reports through the page title.
void run_page_script(WebKitWebView* view, const std::string& label) {
  // The prefix covers both "foreign" and the numbered labels that after_start makes.
  const bool foreign = label.starts_with("foreign");
  const char* script = std::getenv(foreign ? "KESTRUM_E2E_FOREIGN_SCRIPT" : "KESTRUM_E2E_PAGE_SCRIPT");
  if (script == nullptr) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "e2eLabel", "s", label.c_str());
  // Takes over the floating variant; the length -1 means the script ends at its null byte.
  webkit_web_view_call_async_javascript_function(view, script, -1, g_variant_dict_end(&dict), nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
}

// The title "Kestrum shot menu" in the main view arrives here as "main-menu" and becomes
// main-menu.png in the folder.
void take_named_snapshot(WebKitWebView* view, const std::string& name) {
  const char* folder = std::getenv("KESTRUM_E2E_SHOTS");
  if (folder == nullptr) return;
  // Outlives this function because the snapshot ends later; the callback takes ownership and
  // deletes it.
  auto* path = new std::string(std::string(folder) + "/" + name + ".png");
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* v, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> path(static_cast<std::string*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(v), result, &error);
        const bool written =
            surface != nullptr && cairo_surface_write_to_png(surface, path->c_str()) == CAIRO_STATUS_SUCCESS;
        if (surface != nullptr) cairo_surface_destroy(surface);
        g_clear_error(&error);
        probe(written ? "shot" : "shot-failed", *path);
        // Sent after a failed picture too, so a page waiting for the event can go on.
        deliver_event(WEBKIT_WEB_VIEW(v), "e2e-shot", "\"done\"");
      },
      path);
}

}  // namespace

void watch_view(WebKitWebView* view, std::string_view label) {
  if (label == "main") remember_main_view(view);
  // The view owns this string and frees it with its other data; the handlers below borrow the
  // pointer as their data.
  auto* name = new std::string(label);
  g_object_set_data_full(G_OBJECT(view), "kestrum-e2e-label", name,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     const char* uri = webkit_web_view_get_uri(v);
                     const auto& view_label = *static_cast<std::string*>(data);
                     probe("load-finished", view_label + " " + (uri ? uri : ""));
                     run_page_script(v, view_label);
                   }),
                   name);
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer data) {
                     const auto& view_label = *static_cast<std::string*>(data);
                     probe("load-failed", view_label + " " + (uri ? uri : "") + " " + (error ? error->message : ""));
                     // FALSE leaves the failure to WebKit's own handling, so watching does not
                     // change what is shown.
                     return FALSE;
                   }),
                   name);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                     probe("web-process-terminated", *static_cast<std::string*>(data) + " " + std::to_string(reason));
                   }),
                   name);
  g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer data) {
                     const auto& view_label = *static_cast<std::string*>(data);
                     const char* title = webkit_web_view_get_title(v);
                     const std::string text = title ? title : "";
                     probe("title", view_label + " " + text);
                     // "Kestrum shot NAME": a picture of this view's page, named after the window.
                     if (text.starts_with("Kestrum shot ")) take_named_snapshot(v, view_label + "-" + text.substr(13));
                     // Shared by the handlers of every view, so one run takes this picture at most
                     // once; it is set before the asynchronous call, so a second ready title
                     // arriving meanwhile starts no other.
                     static bool taken = false;
                     if (view_label == "main" && text.starts_with("Kestrum ready") && !taken &&
                         std::getenv("KESTRUM_E2E_SCREENSHOT") != nullptr) {
                       taken = true;
                       webkit_web_view_get_snapshot(v, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                                    nullptr, save_snapshot, nullptr);
                     }
                   }),
                   name);
}

std::chrono::milliseconds quit_bound() {
  const char* text = std::getenv("KESTRUM_E2E_QUIT_BOUND_MS");
  if (text == nullptr) return kQuitCleanUpBound;
  // Parsed as decimal: "250" gives 250 ms, and text that does not start with a number gives 0.
  return std::chrono::milliseconds(std::strtoul(text, nullptr, 10));
}

void after_start(GtkShell& shell, WebKitWebContext* context) {
  probe("started", std::to_string(getpid()));
  const char* foreign = std::getenv("KESTRUM_E2E_FOREIGN_URL");
  if (foreign == nullptr) return;
  // One window per line: "foreign", then "foreign-2", "foreign-3"...
  std::istringstream lines(foreign);
  int count = 0;
  for (std::string url; std::getline(lines, url);) {
    if (url.empty()) continue;
    // Counts the non-empty lines: for two addresses with a blank line between, the labels are
    // "foreign" and "foreign-2".
    const std::string label = ++count == 1 ? std::string("foreign") : "foreign-" + std::to_string(count);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Kestrum e2e foreign page");
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
    WebKitWebView* view = create_page_view(
        {.context = context, .dispatcher = &shell.dispatcher(), .label = label, .app_pages_only = false});
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // Connected before the load starts, so its first events reach the handlers.
    watch_view(view, label);
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show_all(window);
  }
}

}  // namespace kestrum::e2e
