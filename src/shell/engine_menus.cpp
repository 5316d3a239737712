/*
 * Trims WebKit's context menu and refuses its print dialog through two signal handlers on a view.
 * Menu items are matched by stock action against a fixed list; whatever is not listed goes,
 * including actions a later WebKit may add. The label is handed to the handlers for the probe and
 * lives as long as the view.
 */
#include "shell/engine_menus.h"

#include <vector>

#include "shell/probe.h"

namespace kestrum {

namespace {

// The editing items by name (the probe's), or nullptr for every other item.
const char* editing_item(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "cut";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "copy";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "paste";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return "paste-as-plain-text";
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return "delete";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "select-all";
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS: return "input-methods";
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: return "unicode";
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return "emoji";
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS: return "spelling-guess";
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND: return "no-guesses";
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING: return "ignore-spelling";
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return "learn-spelling";
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR: return "ignore-grammar";
    default: return nullptr;
  }
}

// Keeps the editing items, with a separator only between two groups of them. TRUE (no
// menu at all) when none is left.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  [[maybe_unused]] const auto& label = *static_cast<const std::string*>(data);
  // Removal waits until the walk is over, because taking an item out would change the list being
  // walked.
  std::vector<WebKitContextMenuItem*> removed;
  [[maybe_unused]] std::string kept;
  WebKitContextMenuItem* pending_separator = nullptr;
  bool any_kept = false;
  for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    if (webkit_context_menu_item_is_separator(item)) {
      // A separator before the first kept item, or after another with nothing kept between, has
      // nothing to divide.
      if (!any_kept || pending_separator != nullptr) {
        removed.push_back(item);
      } else {
        pending_separator = item;
      }
      continue;
    }
    const char* name = editing_item(webkit_context_menu_item_get_stock_action(item));
    if (name == nullptr) {
      removed.push_back(item);
      continue;
    }
    any_kept = true;
    // A kept item follows, so the waiting separator stays in the menu.
    pending_separator = nullptr;
    kept += std::string(" ") + name;
  }
  // In Reload, separator, Copy, separator, Inspect, the first separator goes during the walk and
  // the second here, which leaves Copy alone.
  if (pending_separator != nullptr) removed.push_back(pending_separator);  // none after the last item
  for (WebKitContextMenuItem* item : removed) webkit_context_menu_remove(menu, item);
  KESTRUM_PROBE("context-menu", label + (any_kept ? kept : std::string(" none")));
  // FALSE lets WebKit show the menu as trimmed above.
  return any_kept ? FALSE : TRUE;
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation*, [[maybe_unused]] gpointer data) {
  KESTRUM_PROBE("refused-print", *static_cast<const std::string*>(data));
  return TRUE;  // handled: no dialog
}

}  // namespace

void withhold_browser_menus(WebKitWebView* view, const std::string& label) {
  // Freed by the view along with its other data; both handlers borrow the pointer.
  auto* name = new std::string(label);
  g_object_set_data_full(G_OBJECT(view), "kestrum-menus-label", name,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), name);
  g_signal_connect(view, "print", G_CALLBACK(on_print), name);
}

}  // namespace kestrum
