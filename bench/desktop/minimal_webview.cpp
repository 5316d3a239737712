// The reference of the start-up benchmark: the smallest WebKitGTK program that shows the same
// page the same way: the program's embedded page files served under the same scheme (so its
// scripts, styles and pictures resolve), with the engine set as the program sets it (storage
// kept in memory, a document viewer's cache, no accelerated compositing), in one window of
// the main window's size. What differs from the program is the program's own work. With no host behind it the page runs
// on its preview data and draws the same frame. Once that frame is painted (two animation frames after it exists) it
// appends "first-frame" to $KESTRUM_BENCH_MARKER, as the program's probe does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/app_context.h"
#include "shell/page_scheme.h"

namespace {

// The same script the benchmark runs in the program's main window.
constexpr const char* kFirstFrame = R"JS(
while (!document.querySelector(".app-frame")) await new Promise((r) => requestAnimationFrame(r));
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return true;)JS";

void mark(const char* line) {
  const char* path = std::getenv("KESTRUM_BENCH_MARKER");
  if (path == nullptr) return;
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line);
    std::fclose(file);
  }
}

}  // namespace

int main() {
  gtk_init(nullptr, nullptr);
  const kestrum::AppContext context = kestrum::build_app_context();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
  WebKitWebContext* web_context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  kestrum::register_page_scheme(web_context, context.page_files);
  WebKitSettings* settings = webkit_settings_new_with_settings("hardware-acceleration-policy",
                                                               WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings", settings, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     webkit_web_view_call_async_javascript_function(
                         v, kFirstFrame, -1, nullptr, nullptr, nullptr, nullptr,
                         +[](GObject*, GAsyncResult*, gpointer) { mark("first-frame"); }, nullptr);
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  const std::string uri = std::string(kestrum::kPageOrigin) + "/index.html";
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
