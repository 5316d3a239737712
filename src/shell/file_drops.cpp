#include "shell/file_drops.h"

#include <string_view>
#include <utility>

#include "config/page_facilities.h"
#include "core/json.h"
#include "shell/page_bridge.h"
#include "shell/probe.h"

namespace kestrum {

namespace {

enum class DragKind {
  kAsking,  // the shell asked for the drag's uri-list and waits for it
  kFiles,   // the drag names files: the shell's
  kOther,   // anything else: the engine's
};

// What a view knows of the drag last over it. A drag may leave and come back, so this is
// kept until another drag comes or this one is dropped (a drag's leave also comes just
// before its drop).
struct DropWatch {
  std::string label;
  GdkDragContext* drag = nullptr;  // a reference held
  DragKind kind = DragKind::kOther;
  Result<DroppedFiles> files = DroppedFiles{};
  std::string list;  // the drag's uri-list as it came
  // The drag's last position over the view.
  gint x = 0;
  gint y = 0;
  guint time = 0;
  // The drag is over the view: from a motion until its leave or its drop. Its uri-list may
  // come after it has left (carried in and out in one move), and then nobody is told of it.
  bool over = false;
  // The page was told that this file drag is over the view, and the last position it was told.
  bool told_over = false;
  gint told_x = 0;
  gint told_y = 0;

  explicit DropWatch(std::string view_label) : label(std::move(view_label)) {}
  ~DropWatch() { forget(); }
  DropWatch(const DropWatch&) = delete;
  DropWatch& operator=(const DropWatch&) = delete;

  void follow(GdkDragContext* context, DragKind drag_kind) {
    forget();
    drag = GDK_DRAG_CONTEXT(g_object_ref(context));
    kind = drag_kind;
  }
  void forget() {
    if (drag != nullptr) g_object_unref(drag);
    drag = nullptr;
    kind = DragKind::kOther;
    files = DroppedFiles{};
    list.clear();
    over = false;
    told_over = false;
  }
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* context) {
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
  }
  return false;
}

// A copy when the source offers one: the source keeps its files.
GdkDragAction files_action(GdkDragContext* context) {
  if ((gdk_drag_context_get_actions(context) & GDK_ACTION_COPY) != 0) return GDK_ACTION_COPY;
  return gdk_drag_context_get_suggested_action(context);
}

// Tells the page that the watched file drag entered the view or moved over it: where, never
// what. The page hit-tests the point, in its CSS pixels (the view's are scaled by its zoom).
void tell_position(GtkWidget* widget, DropWatch& watch) {
  if (watch.told_over && watch.told_x == watch.x && watch.told_y == watch.y) return;
  auto* view = WEBKIT_WEB_VIEW(widget);
  double zoom = webkit_web_view_get_zoom_level(view);
  if (!(zoom > 0)) zoom = 1;
  OrderedJson drag = OrderedJson::object();
  drag["type"] = watch.told_over ? "over" : "enter";
  drag["position"] = {{"x", watch.x / zoom}, {"y", watch.y / zoom}};
  if (!watch.told_over) KESTRUM_PROBE("drag-enter", watch.label);
  watch.told_over = true;
  watch.told_x = watch.x;
  watch.told_y = watch.y;
  deliver_event(view, "drag-drop", dump_json_lossy(drag));
}

void tell_leave(GtkWidget* widget, DropWatch& watch) {
  if (!watch.told_over) return;
  watch.told_over = false;
  KESTRUM_PROBE("drag-leave", watch.label);
  deliver_event(WEBKIT_WEB_VIEW(widget), "drag-drop", R"({"type":"leave"})");
}

// The handlers below run before the engine's (which are connected after): returning TRUE
// from a motion or a drop, or stopping a data emission, keeps the drag from the engine.

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* watch = static_cast<DropWatch*>(data);
  if (watch->drag != context) {
    tell_leave(widget, *watch);  // a drag the page was told of, never seen to leave
    if (!offers_uri_list(context)) {
      watch->follow(context, DragKind::kOther);
      return FALSE;
    }
    // Whether it names files is known from its uri-list only.
    watch->follow(context, DragKind::kAsking);
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  }
  watch->over = true;
  watch->x = x;
  watch->y = y;
  watch->time = time;
  switch (watch->kind) {
    case DragKind::kAsking:
      gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
      return TRUE;
    case DragKind::kFiles:
      gdk_drag_status(context, files_action(context), time);
      tell_position(widget, *watch);
      return TRUE;
    case DragKind::kOther:
      break;
  }
  return FALSE;
}

void on_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                      guint time, gpointer user_data) {
  auto* watch = static_cast<DropWatch*>(user_data);
  if (watch->drag != context || watch->kind == DragKind::kOther) return;  // the engine's own request
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  if (watch->kind != DragKind::kAsking) return;
  std::string list;
  if (data != nullptr && gtk_selection_data_get_length(data) > 0 &&
      gtk_selection_data_get_target(data) == uri_list_atom()) {
    list.assign(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                static_cast<std::size_t>(gtk_selection_data_get_length(data)));
  }
  auto files = dropped_files(list, g_get_host_name());
  if (files && !files->names_files) {
    // Links are the engine's: it takes the drag where it stands and asks for the data itself.
    // A drag that has left meanwhile is not handed over: the engine would hear no leave for
    // it. Should it come back, its next motion goes to the engine.
    watch->kind = DragKind::kOther;
    if (!watch->over) return;
    gboolean handled = FALSE;
    g_signal_emit_by_name(widget, "drag-motion", context, watch->x, watch->y, watch->time, &handled);
    return;
  }
  watch->kind = DragKind::kFiles;
  watch->files = std::move(files);
  watch->list = std::move(list);
  KESTRUM_PROBE("drag-files", watch->label);
  // Left before its files were known: the page hears of the drag only if it comes back.
  if (!watch->over) return;
  gdk_drag_status(context, files_action(context), time);
  tell_position(widget, *watch);
}

// The engine never saw the shell's drags come in: it is not told that they left either.
void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* watch = static_cast<DropWatch*>(data);
  if (watch->drag != context) return;
  watch->over = false;
  if (watch->kind == DragKind::kOther) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  tell_leave(widget, *watch);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* watch = static_cast<DropWatch*>(data);
  if (watch->drag != context || watch->kind == DragKind::kOther) return FALSE;
  tell_leave(widget, *watch);  // the toolkit's leave comes just before; should it not, the page is told here
  if (watch->kind == DragKind::kAsking) {  // dropped before its data came: nothing to take
    gtk_drag_finish(context, FALSE, FALSE, time);
    watch->forget();
    return TRUE;
  }
  const Result<DroppedFiles>& files = watch->files;
  if (files && files->paths.empty()) {  // only other machines' files
    KESTRUM_PROBE("refused-drop", watch->list);
    gtk_drag_finish(context, FALSE, FALSE, time);
    watch->forget();
    return TRUE;
  }
  OrderedJson drop = OrderedJson::object();
  drop["type"] = "drop";
  drop["paths"] = OrderedJson::array();
  if (files) {
    for (const auto& path : files->paths) drop["paths"].push_back(path);
  } else {
    drop["error"] = files.error().page_json();
  }
  const std::string payload = dump_json_lossy(drop);  // the paths are UTF-8: nothing is replaced
  KESTRUM_PROBE("dropped", watch->label + " " + payload);
  deliver_event(WEBKIT_WEB_VIEW(widget), "drag-drop", payload);
  gtk_drag_finish(context, files.has_value(), FALSE, time);
  watch->forget();
  return TRUE;
}

}  // namespace

void forward_dropped_paths(WebKitWebView* view, const std::string& label) {
  auto* watch = new DropWatch(label);
  g_object_set_data_full(G_OBJECT(view), "kestrum-drop-watch", watch,
                         [](gpointer p) { delete static_cast<DropWatch*>(p); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), watch);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), watch);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), watch);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), watch);
}

}  // namespace kestrum
