/*
 * Carries out one decoded page call on the GTK window around the calling view and answers it
 * through the call's Responder. Work that ends later (the file chooser, a clipboard read, opening
 * an address) moves the Responder to the heap and passes it through GTK or GIO as a raw pointer;
 * the callback takes it back into a unique_ptr, answers and frees it. The other operations act at
 * once, and those with nothing to return share one null answer at the end of the switch. Nothing
 * is kept between calls.
 */
#include "shell/page_facilities.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrum {

namespace {

// For a view outside any window, GTK returns the topmost ancestor or the view itself, not null, so
// the type check is what turns that case into nullptr.
GtkWindow* window_of(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// What the chooser's response handler needs after open_dialog has returned; the handler owns and
// deletes it.
struct DialogCall {
  Responder responder;
  bool multiple;
};

void open_dialog(GtkWindow* parent, const OpenDialogArgs& args, Responder responder) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      nullptr, parent, args.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  // A folder choice is always single: directory and multiple both true give false here and in the
  // DialogCall, so the answer is one path and not an array.
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), args.multiple && !args.directory);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* call = new DialogCall{std::move(responder), args.multiple && !args.directory};
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     // Owned from the first line, so the early return for a refused path frees it
                     // too.
                     std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
                     OrderedJson answer = nullptr;  // cancelled
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       std::vector<std::string> chosen;
                       for (GSList* it = names; it != nullptr; it = it->next) chosen.emplace_back(static_cast<char*>(it->data));
                       g_slist_free_full(names, g_free);
                       // One path that fails the check rejects the whole selection; the page never
                       // gets a partial list.
                       if (auto checked = check_page_paths(chosen); !checked) {
                         call->responder.reject(checked.error());
                         g_object_unref(dialog);
                         return;
                       }
                       OrderedJson paths = OrderedJson::array();
                       for (auto& path : chosen) paths.push_back(std::move(path));
                       // The answer's shape follows the request, not the number chosen: one file
                       // "/a" gives ["/a"] with multiple and "/a" without it.
                       if (call->multiple) {
                         answer = std::move(paths);
                       } else if (!paths.empty()) {
                         answer = paths.front();
                       }
                     }
                     call->responder.resolve(answer);
                     // The native chooser belongs to its creator, not to a parent widget, so both
                     // ways out of this handler must drop the reference made in open_dialog.
                     g_object_unref(dialog);
                   }),
                   call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void read_clipboard(Responder responder) {
  auto* pending = new Responder(std::move(responder));
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      +[](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<Responder> responder(static_cast<Responder*>(data));
        responder->resolve(OrderedJson(text != nullptr ? text : ""));  // no text on the clipboard reads as empty
      },
      pending);
}

void open_address(const OpenUrlArgs& args, Responder responder) {
  auto* pending = new Responder(std::move(responder));
  g_app_info_launch_default_for_uri_async(
      args.url.c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Responder> responder(static_cast<Responder*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          responder->resolve(nullptr);
        } else {
          // The message is copied into the refusal before the error that owns it is freed.
          responder->refuse(std::string("The address could not be opened: ") + error->message);
          g_error_free(error);
        }
      },
      pending);
}

void start_dragging(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(window)));
  int x = 0;
  int y = 0;
  GdkModifierType state{};
  // Asked of the root window because the move drag below expects root coordinates; the same call
  // reports the held buttons.
  gdk_window_get_device_position(root, pointer, &x, &y, &state);
  // A move follows the held primary button; with none held there is nothing to follow
  // (and an emulated move would keep the pointer grabbed).
  if ((state & GDK_BUTTON1_MASK) == 0) return;
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace

void run_page_facility(WebKitWebView* view, const std::string& label, const FacilityCall& call, Responder responder) {
  GtkWindow* window = window_of(view);
  if (window == nullptr) {
    responder.refuse("The view has no window.");
    return;
  }
  // A case that returns has answered or given the responder away; one that breaks must leave it
  // untouched for the shared answer below.
  switch (call.op) {
    case FacilityOp::kOpenDialog:
      open_dialog(window, std::get<OpenDialogArgs>(call.args), std::move(responder));
      return;
    case FacilityOp::kReadClipboardText:
      read_clipboard(std::move(responder));
      return;
    case FacilityOp::kWriteClipboardText: {
      const auto& text = std::get<WriteClipboardArgs>(call.args).text;
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
      break;
    }
    case FacilityOp::kOpenUrl:
      open_address(std::get<OpenUrlArgs>(call.args), std::move(responder));
      return;
    case FacilityOp::kWindowLabel:
      responder.resolve(OrderedJson(label));
      return;
    case FacilityOp::kCloseWindow:
      gtk_window_close(window);  // the window's close handler hides it
      break;
    case FacilityOp::kHideWindow:
      gtk_widget_hide(GTK_WIDGET(window));
      break;
    case FacilityOp::kStartDragging:
      start_dragging(window);
      break;
    case FacilityOp::kMinimizeWindow:
      gtk_window_iconify(window);
      break;
    case FacilityOp::kToggleMaximize:
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      break;
  }
  // Also reached when start_dragging found no button held, so null does not tell the page that a
  // move began.
  responder.resolve(nullptr);
}

}  // namespace kestrum
