// The GTK application: single instance on the session bus, the two windows with their
// web views, the tray indicator and the global key grab. It implements AppShell for the
// commands and delivers host events to every window from any thread.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "commands/app_shell.h"
#include "commands/dispatcher.h"
#include "config/app_context.h"
#include "core/event_queue.h"
#include "core/event_sink.h"
#include "core/executor.h"
#include "core/instance_lock.h"

namespace kestrum {

class GtkShell final : public AppShell, public EventSink {
 public:
  explicit GtkShell(AppContext context);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Runs the event loop, then ends the run (close_app); the result is the process's exit
  // status. The command line is not given to it: a second launch only activates the first.
  int run();

  ShellWindow* window(std::string_view label) override;
  ShellResult unregister_all_shortcuts() override;
  ShellResult register_shortcut(std::string_view accelerator, std::function<void(ShortcutState)> handler) override;
  ShellResult request_exit(int status) override;
  ShellResult build_tray() override;

  // Any thread: the event goes to every window's page, in the order emitted. Events wait in
  // one queue that the main loop empties at most once a frame, and always before it answers
  // a command, so no answer overtakes an event emitted before it.
  void emit(std::string_view name, const OrderedJson& payload) noexcept override;
  void emit_latest(std::string_view name, std::string_view series, PayloadWriter write) noexcept override;
  // The handle services keep to emit events; the shell outlives every holder.
  AppHandle event_handle() { return AppHandle(std::shared_ptr<void>(), this); }

  Dispatcher& dispatcher() { return dispatcher_; }

 private:
  class Window;
  struct Grab;

  static void on_activate(GApplication* application, gpointer self);
  // Starts once no earlier instance of the user's is still ending (it may be waiting for
  // its uploads' clean-up, with the database open and the shortcut grabbed).
  void start_once_alone();
  void build_windows();
  void start();
  void deliver_waiting_events();
  void schedule_delivery(std::chrono::milliseconds delay);
  // The windows' background until their page draws: the page's own, for `theme`.
  void paint_theme_background(std::string_view theme);
  // Shows a window of the start once its page has loaded (bounded).
  void show_once_loaded(Window& window);

  AppContext context_;
  GtkApplication* application_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  Executor executor_;
  Dispatcher dispatcher_;
  EventQueue events_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<Grab>, std::less<>> grabs_;
  GObject* indicator_ = nullptr;
  std::optional<InstanceLock> instance_lock_;  // held until the process ends
  bool started_ = false;
  bool quitting_ = false;
  int exit_status_ = 0;
};

}  // namespace kestrum
