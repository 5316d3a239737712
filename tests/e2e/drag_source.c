// A window at the top-left corner that lets the desktop test drag files from it, as a file
// manager would: text/uri-list with the files' URIs. Given a URI instead of a path (a link
// of any scheme, a file on another host), it drags that URI as it is; a path is taken as
// its bytes, whatever they are.
//
// It tells the test what the drag does, one line each on standard output, so that a test
// waits for the display rather than for a time:
//   begin                   the drag started (the pointer passed the threshold, button held)
//   accepted ACTION WINDOW  the window under the pointer (its X id, decimal) takes the drag
//   refused WINDOW          it does not (or not yet)
//   end RESULT              the drag ended: "dropped" (the target finished the drop) or "cancelled"
//   asked                   (--answer-after-leave) a window asked for the files
//   answered                (--answer-after-leave) they were given, the drag being elsewhere
// With --answer-after-leave, the files are given only once the drag has left the window that
// asked for them, as a slow source gives them to a drag carried in and out in one move.
// Usage: drag_source [--answer-after-leave] PATH|URI...
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>

static gchar** uris;
static gboolean dropped;
static gboolean answer_after_leave;
static gboolean ended;

static unsigned long window_id(GdkDragContext* context) {
  GdkWindow* window = gdk_drag_context_get_dest_window(context);
  return window != NULL && GDK_IS_X11_WINDOW(window) ? (unsigned long)GDK_WINDOW_XID(window) : 0;
}

static void on_action_changed(GdkDragContext* context, GdkDragAction action, gpointer user_data) {
  (void)user_data;
  if (action != 0) {
    printf("accepted %d %lu\n", (int)action, window_id(context));
  } else {
    printf("refused %lu\n", window_id(context));
  }
  fflush(stdout);
}

static void on_dnd_finished(GdkDragContext* context, gpointer user_data) {
  (void)context, (void)user_data;
  dropped = TRUE;
}

static void on_drag_begin(GtkWidget* widget, GdkDragContext* context, gpointer user_data) {
  (void)widget, (void)user_data;
  dropped = FALSE;
  ended = FALSE;
  g_signal_connect(context, "action-changed", G_CALLBACK(on_action_changed), NULL);
  g_signal_connect(context, "dnd-finished", G_CALLBACK(on_dnd_finished), NULL);
  printf("begin\n");
  fflush(stdout);
}

static void on_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer user_data) {
  (void)widget, (void)context, (void)user_data;
  ended = TRUE;
  printf("end %s\n", dropped ? "dropped" : "cancelled");
  fflush(stdout);
}

static void on_drag_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info,
                             guint time, gpointer user_data) {
  (void)widget, (void)info, (void)time, (void)user_data;
  if (answer_after_leave) {
    // The display goes on (the drag follows the pointer and tells the windows it leaves)
    // while the asking window waits for its answer.
    GdkWindow* asking = gdk_drag_context_get_dest_window(context);
    printf("asked\n");
    fflush(stdout);
    while (!ended && gdk_drag_context_get_dest_window(context) == asking) g_main_context_iteration(NULL, TRUE);
    printf("answered\n");
    fflush(stdout);
  }
  gtk_selection_data_set_uris(data, uris);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int first = 1;
  if (argc > 1 && g_strcmp0(argv[1], "--answer-after-leave") == 0) {
    answer_after_leave = TRUE;
    first = 2;
  }
  if (argc <= first) return 2;
  uris = g_new0(gchar*, argc);
  for (int i = first; i < argc; ++i) {
    uris[i - first] = argv[i][0] == '/' ? g_filename_to_uri(argv[i], NULL, NULL) : g_strdup(argv[i]);
    if (uris[i - first] == NULL) return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "kestrum drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("file"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry targets[] = {{"text/uri-list", 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_drag_begin), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), NULL);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
