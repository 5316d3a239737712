#include "shell/shell.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>

#include <csignal>
#include <cstdio>
#include <system_error>
#include <thread>

#include "commands/accelerator.h"
#include "commands/startup.h"
#include "commands/windows_and_shortcut.h"
#include "core/app_paths.h"
#include "core/private_folders.h"
#include "shell/page_bridge.h"
#include "shell/page_scheme.h"
#include "shell/probe.h"
#ifdef KESTRUM_E2E
#include "shell/e2e_hooks.h"
#endif

namespace kestrum {

class GtkShell::Window final : public ShellWindow {
 public:
  Window(const WindowSpec& window_spec, GtkWindow* window, WebKitWebView* view)
      : label(window_spec.label), gtk(window), view(view) {}

  ShellResult center() override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gtk));
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(gtk));
    GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface)
                                             : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::unexpected("no monitor to centre on");
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(gtk, &width, &height);
    const int x = area.x + (area.width - width) / 2;
    const int y = area.y + (area.height - height) / 2;
    gtk_window_move(gtk, x, y);
    // GTK leaves out a move to the place it asked for last, though the user may have moved
    // the window since (and a hidden window comes back where it was): the display is told.
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(gtk))) gdk_window_move(surface, x, y);
    return {};
  }
  ShellResult show() override {
    gtk_widget_show_all(GTK_WIDGET(gtk));
    KESTRUM_PROBE("shown", label);
    return {};
  }
  ShellResult focus() override {
    gtk_window_present(gtk);
    return {};
  }
  ShellResult hide() override {
    gtk_widget_hide(GTK_WIDGET(gtk));
    KESTRUM_PROBE("hidden", label);
    return {};
  }

  std::string label;
  GtkWindow* gtk;
  WebKitWebView* view;
};

struct GtkShell::Grab {
  std::string keystring;
  std::function<void(ShortcutState)> handler;
};

GtkShell::GtkShell(AppContext context) : context_(context), dispatcher_(*this, event_handle(), executor_) {}

GtkShell::~GtkShell() {
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (web_context_ != nullptr) g_object_unref(web_context_);
  if (application_ != nullptr) g_object_unref(application_);
}

int GtkShell::run() {
  const std::string identifier(context_.identity.identifier);
  application_ = gtk_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
  // A logout (SIGTERM), an interrupt or a hang-up ends the program as the tray's Quit does,
  // on the main loop: uploads cancelled and their files cleaned up within the quit's bound.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal, +[](gpointer self) -> gboolean {
      KESTRUM_PROBE("quit-signal");
      on_tray_menu_event(*static_cast<GtkShell*>(self), "quit");
      return G_SOURCE_CONTINUE;
    }, this);
  }
  const int status = g_application_run(G_APPLICATION(application_), 0, nullptr);
  KESTRUM_PROBE("loop-ended");
  // The web processes end with the program: one busy in a script would not notice that it
  // is gone, and would go on running (and growing) alone.
  for (const auto& [label, window] : windows_) webkit_web_view_terminate_web_process(window->view);
#ifdef KESTRUM_E2E
  const bool settled = close_app(dispatcher_, e2e::quit_bound());
#else
  const bool settled = close_app(dispatcher_);
#endif
  KESTRUM_PROBE("closed", settled ? "settled" : "uploads still running");
  (void)settled;
  return status != 0 ? status : exit_status_;
}

void GtkShell::on_activate(GApplication*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // A launch that reaches a program already on its way out shows nothing of it.
  if (shell->quitting_) return;
  if (shell->started_) {
    // Activation after the first comes from a second launch, through the session bus.
    KESTRUM_PROBE("second-instance");
    on_second_instance(*shell);
    return;
  }
  shell->started_ = true;
  shell->start_once_alone();
}

namespace {

Result<InstanceLock> wait_for_earlier_instance() {
  const AppPaths paths = KESTRUM_TRY(resolve_app_paths());
  KESTRUM_TRY(create_private_folders(paths.roaming_dir));
  return InstanceLock::acquire(paths.roaming_dir / "kestrum.lock", [] { KESTRUM_PROBE("waiting-for-earlier-instance"); });
}

}  // namespace

void GtkShell::start_once_alone() {
  // The session bus's name passes to this launch as soon as the quitting instance's event
  // loop ends, seconds before that process does: the wait is for the process itself. It
  // runs on a thread so that the loop goes on answering the bus meanwhile (a launch after
  // this one is then handed to it); the hold keeps the loop running with no window yet.
  g_application_hold(G_APPLICATION(application_));
  struct Waited {
    GtkShell* shell;
    Result<InstanceLock> lock;
  };
  const auto wait_then_start = [this] {
    auto* waited = new Waited{this, wait_for_earlier_instance()};
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          std::unique_ptr<Waited> waited(static_cast<Waited*>(data));
          GtkShell& shell = *waited->shell;
          g_application_release(G_APPLICATION(shell.application_));
          if (shell.quitting_) return G_SOURCE_REMOVE;
          if (!waited->lock) {
            std::fprintf(stderr, "%s\n", setup_failure_line(waited->lock.error()).c_str());
            shell.exit_status_ = 1;
            g_application_quit(G_APPLICATION(shell.application_));
            return G_SOURCE_REMOVE;
          }
          shell.instance_lock_.emplace(std::move(*waited->lock));
          shell.start();
          return G_SOURCE_REMOVE;
        },
        waited);
  };
  try {
    std::thread(wait_then_start).detach();
  } catch (const std::system_error&) {
    wait_then_start();  // no thread to spare: the loop waits with it
  }
}

void GtkShell::start() {
  const std::string name(context_.identity.product_name);
  g_set_application_name(name.c_str());
  const WindowIcon icon = context_.default_icon;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                               icon.width * 4, nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);

  build_windows();
#ifdef KESTRUM_E2E
  auto setup = setup_app(*this, dispatcher_, event_handle(), process_env, e2e::service_sources());
#else
  auto setup = setup_app(*this, dispatcher_, event_handle());
#endif
  if (!setup) {
    std::fprintf(stderr, "%s\n", setup_failure_line(setup.error()).c_str());
    exit_status_ = 1;
    g_application_quit(G_APPLICATION(application_));
    return;
  }
  paint_theme_background(setup->theme);
  for (const auto& window_spec : context_.windows) {
    if (window_spec.visible) show_once_loaded(*windows_.find(window_spec.label)->second);
  }
#ifdef KESTRUM_E2E
  e2e::after_start(*this, web_context_);
#endif
}

void GtkShell::build_windows() {
  // The page keeps nothing in web storage, and the engine is to write nothing of its own
  // (no HSTS list, caches or storage folders beside the program's folders): an ephemeral
  // context keeps all of it in memory.
  web_context_ = webkit_web_context_new_ephemeral();
  // Pages come from memory and never from the network: no browser-sized caches.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(web_context_, context_.page_files);
  WebKitWebView* first_view = nullptr;
#ifdef KESTRUM_E2E
  const bool automated = e2e::automation_wanted();
  if (automated) e2e::allow_automation(web_context_);
#endif
  for (const auto& window_spec : context_.windows) {
    GtkWindow* window = GTK_WINDOW(gtk_application_window_new(application_));
    const std::string title(window_spec.title);
    gtk_window_set_title(window, title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(window_spec.width), static_cast<int>(window_spec.height));
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(window_spec.min_width);
    geometry.min_height = static_cast<int>(window_spec.min_height);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_keep_above(window, window_spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, window_spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, window_spec.skip_taskbar);
    gtk_window_set_resizable(window, TRUE);

    WebKitWebView* view = create_page_view({.context = web_context_,
                                            .related = first_view,
                                            .dispatcher = &dispatcher_,
                                            .label = std::string(window_spec.label),
#ifdef KESTRUM_E2E
                                            .controlled_by_automation = automated && window_spec.label == "main",
#endif
                                            .before_answer = [this] { deliver_waiting_events(); }});
    if (first_view == nullptr) first_view = view;
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    auto entry = std::make_unique<Window>(window_spec, window, view);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       return on_window_close_requested(*static_cast<Window*>(data)) ? TRUE : FALSE;
                     }),
                     entry.get());
#ifdef KESTRUM_E2E
    e2e::watch_view(view, window_spec.label);
#endif
    // A hidden window exists on the display too (created, not mapped), ready to be shown.
    gtk_widget_realize(GTK_WIDGET(window));
    load_page(view, fmt::format("{}/{}", kPageOrigin, window_spec.page));
    windows_.emplace(std::string(window_spec.label), std::move(entry));
  }
}

namespace {

// How long a window shown at the start waits for its page before it appears anyway.
constexpr guint kFirstShowBoundMs = 2000;

// The page's own base colour in each theme (the page's stylesheet: --app-base).
constexpr const char* kLightBase = "#fdfdfd";
constexpr const char* kDarkBase = "#0f0f10";

// What the page's "system" theme follows: the engine reads the desktop's GTK preference.
bool desktop_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
  const std::string_view name = theme_name != nullptr ? theme_name : "";
  const bool dark = prefer_dark || name.ends_with("-dark") || name.ends_with("-Dark") || name.ends_with(":dark");
  g_free(theme_name);
  return dark;
}

}  // namespace

void GtkShell::paint_theme_background(std::string_view theme) {
  const bool dark = theme == "dark" || (theme != "light" && desktop_prefers_dark());
  const char* base = dark ? kDarkBase : kLightBase;
  // Until the page draws its first frame, each window shows the page's background instead
  // of the toolkit's grey and then the engine's white.
  GdkRGBA colour;
  gdk_rgba_parse(&colour, base);
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = fmt::format("window.kestrum-page {{ background-color: {}; }}", base);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  for (const auto& [label, window] : windows_) {
    gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window->gtk)), "kestrum-page");
    webkit_web_view_set_background_color(window->view, &colour);
    // What the display itself fills a newly mapped window with, before the toolkit draws.
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window->gtk)))
      gdk_window_set_background_rgba(surface, &colour);
  }
}

void GtkShell::show_once_loaded(Window& window) {
  // The page is drawn at the window's first showing when it has loaded by then: so the
  // window appears with its page rather than as an empty rectangle first. A page slower
  // than the bound is waited for in the window, on the page's background.
  if (page_loaded(window.view)) {
    (void)window.show();
    return;
  }
  struct Pending {
    Window* window;
    gulong loaded = 0;
    guint timer = 0;
    static void show(Pending* pending) {
      g_signal_handler_disconnect(pending->window->view, pending->loaded);
      if (pending->timer != 0) g_source_remove(pending->timer);
      (void)pending->window->show();
      delete pending;
    }
  };
  auto* pending = new Pending{&window};
  pending->loaded = g_signal_connect(window.view, "load-changed",
                                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent, gpointer data) {
                                       if (page_loaded(view)) Pending::show(static_cast<Pending*>(data));
                                     }),
                                     pending);
  pending->timer = g_timeout_add(
      kFirstShowBoundMs,
      +[](gpointer data) -> gboolean {
        auto* late = static_cast<Pending*>(data);
        late->timer = 0;  // this source ends as it returns
        Pending::show(late);
        return G_SOURCE_REMOVE;
      },
      pending);
}

ShellWindow* GtkShell::window(std::string_view label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

ShellResult GtkShell::unregister_all_shortcuts() {
  for (const auto& [keystring, grab] : grabs_) keybinder_unbind_all(keystring.c_str());
  grabs_.clear();
  return {};
}

ShellResult GtkShell::register_shortcut(std::string_view accelerator, std::function<void(ShortcutState)> handler) {
  auto keystring = accelerator_to_grab(accelerator);
  if (!keystring) return std::unexpected(keystring.error());
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    return std::unexpected("global shortcuts need an X11 session");
  }
  static const bool initialised = (keybinder_init(), true);
  (void)initialised;
  if (grabs_.contains(*keystring)) return std::unexpected(fmt::format("{} is already registered", accelerator));
  auto grab = std::make_unique<Grab>(Grab{*keystring, std::move(handler)});
  // The grab reports presses only: a release never reaches the handler.
  const gboolean bound = keybinder_bind(
      keystring->c_str(),
      [](const char*, void* data) {
        KESTRUM_PROBE("shortcut-pressed");
        static_cast<Grab*>(data)->handler(ShortcutState::kPressed);
      },
      grab.get());
  if (!bound) return std::unexpected(fmt::format("the key combination {} could not be grabbed", accelerator));
  KESTRUM_PROBE("shortcut-registered", *keystring);
  grabs_.emplace(*keystring, std::move(grab));
  return {};
}

ShellResult GtkShell::request_exit(int status) {
  if (application_ == nullptr) return std::unexpected("the event loop is not running");
  exit_status_ = status;
  quitting_ = true;
  // The program looks gone at once; the uploads' clean-up after the loop may take a moment.
  for (const auto& [label, window] : windows_) (void)window->hide();
  if (indicator_ != nullptr) app_indicator_set_status(APP_INDICATOR(indicator_), APP_INDICATOR_STATUS_PASSIVE);
  // The key is let go now, not when the process ends: the next instance grabs it as it starts.
  (void)unregister_all_shortcuts();
  gdk_display_sync(gdk_display_get_default());
  g_application_quit(G_APPLICATION(application_));
  return {};
}

ShellResult GtkShell::build_tray() {
  auto paths = resolve_app_paths();
  if (!paths) return std::unexpected(paths.error().text());
  // The indicator shows icons by file: the embedded icon is written once to a private folder.
  const auto icon_dir = paths->local_dir / "tray";
  if (auto made = create_private_folders(icon_dir); !made) return std::unexpected(made.error().debug_string());
  const WindowIcon icon = context_.default_icon;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                               icon.width * 4, nullptr, nullptr);
  GError* error = nullptr;
  gchar* png = nullptr;
  gsize png_size = 0;
  const gboolean encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!encoded) {
    std::string text = error != nullptr ? error->message : "the tray icon could not be encoded";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  auto written = write_private_file(icon_dir / "kestrum-tray.png", std::string_view(png, png_size));
  g_free(png);
  if (!written) return std::unexpected(written.error().internal_cause().value_or(written.error().text()));

  AppIndicator* indicator = app_indicator_new_with_path("kestrum", "kestrum-tray",
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  if (indicator == nullptr) return std::unexpected("the tray indicator could not be created");
  const std::string tooltip(kTrayTooltip);
  app_indicator_set_title(indicator, tooltip.c_str());
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : kTrayItems) {
    const std::string text(item.text);
    GtkWidget* widget = gtk_menu_item_new_with_label(text.c_str());
    g_object_set_data(G_OBJECT(widget), "kestrum-item", const_cast<char*>(item.id.data()));
    g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer self) {
                       const auto* id =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(menu_item), "kestrum-item"));
                       KESTRUM_PROBE("tray-item", id);
                       on_tray_menu_event(*static_cast<GtkShell*>(self), id);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    // The indicator reports no click on the icon: its secondary activation opens Quick Drop.
    if (item.id == "quick") app_indicator_set_secondary_activate_target(indicator, widget);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  indicator_ = G_OBJECT(indicator);
  KESTRUM_PROBE("tray-built");
  return {};
}

void GtkShell::emit(std::string_view name, const OrderedJson& payload) noexcept {
  try {
    if (const auto wake = events_.push(name, dump_json_lossy(payload))) schedule_delivery(*wake);
  } catch (...) {  // out of memory: the event is lost, the sender goes on
  }
}

void GtkShell::emit_latest(std::string_view name, std::string_view series, PayloadWriter write) noexcept {
  try {
    if (const auto wake = events_.push_latest(name, series, std::move(write))) schedule_delivery(*wake);
  } catch (...) {  // out of memory: the event is lost, the sender goes on
  }
}

void GtkShell::deliver_waiting_events() {
  for (const auto& event : events_.take_all()) {
    for (const auto& [label, window] : windows_) deliver_event(window->view, event.name, event.payload_json);
  }
}

// Any thread: one wake of the main loop for whatever is waiting by then (at once when called
// on it with no delay).
void GtkShell::schedule_delivery(std::chrono::milliseconds delay) {
  const auto deliver = [](gpointer data) -> gboolean {
    static_cast<GtkShell*>(data)->deliver_waiting_events();
    return G_SOURCE_REMOVE;
  };
  if (delay.count() == 0) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver, this, nullptr);
  } else {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), deliver, this, nullptr);
  }
}

}  // namespace kestrum
