#include "shell/page_bridge.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_context.h"
#include "core/uuid.h"
#include "shell/engine_menus.h"
#include "shell/file_drops.h"
#include "shell/page_facilities.h"
#include "shell/probe.h"

namespace kestrum {

namespace {

// The bridge's script; KESTRUM_BRIDGE_KEY stands for the view's key. The key lives only in
// this closure: a message without it (from a frame the page made, or any other script that
// calls the message handler itself) is not the page's top document and gets no answer. The
// channel's post is bound before any page script runs, so no later script sees the key.
constexpr std::string_view kBridgeScript = R"JS((() => {
  "use strict";
  const channel = window.webkit.messageHandlers.kestrum;
  const post = channel.postMessage.bind(channel);
  const key = "KESTRUM_BRIDGE_KEY";
  const send = (call) => post([key, JSON.stringify(call)]).then((reply) => JSON.parse(reply));
  const listeners = new Map();
  const host = {
    invoke(command, args) {
      return send({ command, args: args === undefined ? {} : args });
    },
    facility(name, args) {
      return send({ facility: name, args: args === undefined ? {} : args });
    },
    listen(name, callback) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (payload) => callback(payload);
      listeners.get(name).add(entry);
      return () => listeners.get(name).delete(entry);
    },
    deliver(name, payloadJson) {
      const set = listeners.get(name);
      if (!set) return;
      const payload = JSON.parse(payloadJson);
      for (const callback of [...set]) {
        try { callback(payload); } catch (error) { console.error(error); }
      }
    },
  };
  Object.defineProperty(window, "kestrumHost", { value: Object.freeze(host) });
  // The document keeps its address: the host answers only the page at its own path, so a
  // history entry naming another path would cut the page off.
  for (const name of ["pushState", "replaceState"]) {
    const original = History.prototype[name];
    Object.defineProperty(History.prototype, name, {
      value: function (state, unused, url) {
        if (url !== undefined && url !== null) {
          const next = new URL(String(url), document.baseURI);
          if (next.protocol !== location.protocol || next.host !== location.host || next.pathname !== location.pathname) {
            throw new DOMException("The page keeps its own address.", "SecurityError");
          }
        }
        return original.call(this, state, unused, url);
      },
      writable: false,
      configurable: false,
    });
  }
  Object.freeze(Object.prototype);
})();)JS";

constexpr std::string_view kKeyPlaceholder = "KESTRUM_BRIDGE_KEY";

constexpr const char* kDeliverBody = "if (window.kestrumHost) window.kestrumHost.deliver(name, payload);";
constexpr const char* kHandlerName = "kestrum";

struct ViewBridge {
  Dispatcher* dispatcher;
  WebKitWebView* view;  // not owned: the bridge dies with the view
  std::string label;
  bool app_pages_only;
  std::function<void()> before_answer;
  // What the bridge's script sends with every message (random, per view).
  std::string key;
  // The page the host loads into the view (load_page), loaded again when its web process ends.
  std::string page{};
  // The page the host itself asked the view to load: the one navigation it may make, until
  // that load commits.
  std::string expected_load{};
  // The committed document is the page served from the embedded files.
  bool showing_page = false;
  // ... and it has finished loading (its scripts ran).
  bool page_loaded = false;
};

ViewBridge* bridge_of(WebKitWebView* view) {
  return static_cast<ViewBridge*>(g_object_get_data(G_OBJECT(view), "kestrum-bridge"));
}

// Whether the view's current document is the page's own, served from the embedded files.
// The view's address alone is not enough: it names a load in progress before that load's
// document exists, and an error page or another path of the origin would carry it too.
bool shows_page(const ViewBridge& bridge) {
  const char* uri = webkit_web_view_get_uri(bridge.view);
  return bridge.showing_page && uri != nullptr && is_page_document_uri(uri);
}

void reply_with(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& envelope) {
  JSCValue* value = jsc_value_new_string(js, envelope.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::string envelope;
  std::function<void()> before_answer;
};

// A facility call is {"facility": name, "args": {...}}; anything else goes to the dispatcher.
std::optional<std::pair<std::string, Json>> facility_message(const std::string& message) {
  auto parsed = parse_json_strict(message);
  if (!parsed || !parsed->is_object() || !parsed->contains("facility")) return std::nullopt;
  // A message naming its facility twice is not a facility call; the dispatcher refuses it.
  static constexpr JsonField kFacilityFields[] = {{"facility"}, {"args", false}};
  auto fields = record_fields(*parsed, "facility call", kFacilityFields);
  if (!fields || !(*fields)[0]->is_string()) return std::nullopt;
  const Json* args = (*fields)[1];
  return std::pair{(*fields)[0]->get<std::string>(), args == nullptr ? Json::object() : *args};
}

// The message text of the bridge's script: [key, text] with the view's key, else nothing.
std::optional<std::string> keyed_message(const ViewBridge& bridge, JSCValue* value) {
  if (!jsc_value_is_array(value)) return std::nullopt;
  auto string_at = [value](guint index) -> std::optional<std::string> {
    JSCValue* item = jsc_value_object_get_property_at_index(value, index);
    std::optional<std::string> text;
    if (jsc_value_is_string(item)) {
      char* bytes = jsc_value_to_string(item);
      text = bytes;
      g_free(bytes);
    }
    g_object_unref(item);
    return text;
  };
  const auto key = string_at(0);
  if (!key || *key != bridge.key) return std::nullopt;
  return string_at(1);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  const auto* bridge = static_cast<const ViewBridge*>(data);
  JSCContext* js = jsc_value_get_context(value);
  // Every command can read and upload the user's files: only our own page's top document
  // may call, and anything else gets no answer at all (its promise is rejected).
  std::optional<std::string> keyed = shows_page(*bridge) ? keyed_message(*bridge, value) : std::nullopt;
  if (!keyed) {
    [[maybe_unused]] const char* uri = webkit_web_view_get_uri(bridge->view);
    KESTRUM_PROBE("refused-message", uri ? uri : "");
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }
  const std::string message = std::move(*keyed);

  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  Responder responder([reply, js, before_answer = bridge->before_answer](std::string envelope) {
    // Task answers arrive on worker threads; the reply is used on the main thread only.
    auto* pending = new PendingReply{reply, js, std::move(envelope), before_answer};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* answer = static_cast<PendingReply*>(p);
          if (answer->before_answer) answer->before_answer();
          reply_with(answer->reply, answer->js, answer->envelope);
          return G_SOURCE_REMOVE;
        },
        pending,
        [](gpointer p) {
          auto* answer = static_cast<PendingReply*>(p);
          webkit_script_message_reply_unref(answer->reply);
          g_object_unref(answer->js);
          delete answer;
        });
  });
  if (auto facility = facility_message(message)) {
    // The window is the one of the view that sent the message, never the page's word.
    auto call = decode_facility_call(facility->first, facility->second, bridge->label);
    KESTRUM_PROBE("facility", bridge->label + " " + facility->first + (call ? " run" : " refused"));
    if (!call) {
      responder.refuse(call.error());
    } else {
      run_page_facility(bridge->view, bridge->label, *call, std::move(responder));
    }
    return TRUE;
  }
  bridge->dispatcher->handle_message(message, std::move(responder));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* bridge = static_cast<ViewBridge*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && bridge->app_pages_only) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The page never navigates itself. So the one navigation a view makes is the host's
    // own load of its page; a dropped link (of any scheme, the page's own address too,
    // which would reload it and lose the user's draft), a followed link or a script's
    // navigation is refused.
    const bool host_load =
        uri != nullptr && !bridge->expected_load.empty() && bridge->expected_load == uri && is_page_document_uri(uri);
    if (!host_load) {
      KESTRUM_PROBE("refused-navigation", bridge->label + " " + (uri ? uri : ""));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Allowed until its document commits: the engine may ask again for the same load (when
    // it moves the load to a new web process).
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* bridge = static_cast<ViewBridge*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    bridge->showing_page = false;
    bridge->page_loaded = false;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    bridge->showing_page = uri != nullptr && is_page_document_uri(uri);
    if (bridge->showing_page) bridge->expected_load.clear();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    bridge->page_loaded = shows_page(*bridge);
  }
}

// The documents the bridge's script is injected into: the windows' page, whatever its query.
std::vector<std::string> page_document_patterns() {
  std::vector<std::string> patterns;
  for (const auto& window : kWindowSpecs) {
    std::string pattern =
        std::string(kPageOrigin) + "/" + std::string(window.page.substr(0, window.page.find('?'))) + "*";
    if (std::ranges::find(patterns, pattern) == patterns.end()) patterns.push_back(std::move(pattern));
  }
  return patterns;
}

// A web process that ended on its own (a crash, memory, killed) leaves the view blank: the
// host loads its page again, which starts as at a start. An end the host asked for (the
// quit) is left alone.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* bridge = static_cast<ViewBridge*>(data);
  bridge->showing_page = false;
  bridge->page_loaded = false;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || bridge->page.empty()) return;
  KESTRUM_PROBE("reload-page", bridge->label);
  load_page(view, bridge->page);
}

// A key only the bridge's script of this view knows: 128 random bits in hexadecimal.
std::string new_bridge_key() {
  std::string key = new_uuid_v4();
  std::erase(key, '-');
  return key;
}

}  // namespace

WebKitWebView* create_page_view(const PageViewOptions& options) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  static const std::vector<std::string> patterns = page_document_patterns();
  std::vector<const char*> allow;
  for (const auto& pattern : patterns) allow.push_back(pattern.c_str());
  allow.push_back(nullptr);
  std::string key = new_bridge_key();
  std::string source(kBridgeScript);
  source.replace(source.find(kKeyPlaceholder), kKeyPlaceholder.size(), key);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);

  // No accelerated compositing: it sets up its surfaces when a view is first shown, which
  // leaves a window blank for seconds where the GL is a software one (virtual machines,
  // remote sessions), and a hidden window's page could not be drawn ahead. The page is
  // drawn in software at once, and is light enough for it. (A WebDriver session's
  // screenshots wait for a composited frame: the test build's driven view keeps it.)
  const auto acceleration = options.controlled_by_automation ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                             : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "enable-javascript", TRUE, "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "hardware-acceleration-policy", acceleration, nullptr);

  // Construct-only properties, so the view is made from a list that the test build extends.
  std::vector<const char*> names;
  std::vector<GValue> values;
  names.reserve(4);
  values.reserve(4);
  auto add_object = [&](const char* name, gpointer object) {
    names.push_back(name);
    GValue& value = values.emplace_back();  // zeroed, as G_VALUE_INIT
    g_value_init(&value, G_OBJECT_TYPE(object));
    g_value_set_object(&value, object);
  };
  if (options.related != nullptr) {
    add_object("related-view", options.related);
  } else {
    add_object("web-context", options.context);
  }
  add_object("user-content-manager", content);
  add_object("settings", settings);
#ifdef KESTRUM_E2E
  // Only the test build's view can be handed to a WebDriver session, and only when asked.
  if (options.controlled_by_automation) {
    names.push_back("is-controlled-by-automation");
    GValue& value = values.emplace_back();  // zeroed, as G_VALUE_INIT
    g_value_init(&value, G_TYPE_BOOLEAN);
    g_value_set_boolean(&value, TRUE);
  }
#endif
  GObject* object =
      g_object_new_with_properties(WEBKIT_TYPE_WEB_VIEW, static_cast<guint>(names.size()), names.data(), values.data());
  for (GValue& value : values) g_value_unset(&value);
  g_object_unref(content);  // the view holds it
  g_object_unref(settings);
  auto* view = WEBKIT_WEB_VIEW(object);

  auto* bridge = new ViewBridge{.dispatcher = options.dispatcher,
                                .view = view,
                                .label = options.label,
                                .app_pages_only = options.app_pages_only,
                                .before_answer = options.before_answer,
                                .key = std::move(key)};
  g_object_set_data_full(object, "kestrum-bridge", bridge, [](gpointer p) { delete static_cast<ViewBridge*>(p); });
  g_signal_connect(content, "script-message-with-reply-received::kestrum", G_CALLBACK(on_message), bridge);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), bridge);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), bridge);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), bridge);
  forward_dropped_paths(view, options.label);
  withhold_browser_menus(view, options.label);
  return view;
}

void load_page(WebKitWebView* view, const std::string& uri) {
  if (ViewBridge* bridge = bridge_of(view)) {
    bridge->expected_load = uri;
    bridge->page = uri;
  }
  webkit_web_view_load_uri(view, uri.c_str());
}

bool page_loaded(WebKitWebView* view) {
  const ViewBridge* bridge = bridge_of(view);
  return bridge != nullptr && bridge->page_loaded && shows_page(*bridge);
}

void deliver_event(WebKitWebView* view, std::string_view name, std::string_view payload_json) {
  const ViewBridge* bridge = bridge_of(view);
  if (bridge == nullptr || !shows_page(*bridge)) return;
  const std::string name_text(name);
  const std::string payload_text(payload_json);
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "name", "s", name_text.c_str());
  g_variant_dict_insert(&dict, "payload", "s", payload_text.c_str());
  webkit_web_view_call_async_javascript_function(view, kDeliverBody, -1, g_variant_dict_end(&dict), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

}  // namespace kestrum
