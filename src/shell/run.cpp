#include "shell/run.h"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <optional>

#include "config/app_context.h"
#include "shell/shell.h"

namespace kestrum {

namespace {

constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

std::optional<AppContext> build_context_on_thread() {
  struct Job {
    std::optional<AppContext> context;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConfigStackBytes);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "kestrum-config");
        static_cast<Job*>(data)->context = build_app_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  return job.context;
}

}  // namespace

int run() {
  std::optional<AppContext> context = build_context_on_thread();
  if (!context) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 101;
  }
  // No argument reaches GTK either: the display is the environment's.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "Kestrum failed to start: %s\n", "the display could not be opened");
    return 1;
  }
  // The shell is never destroyed: its worker threads are not joined at the exit, so a task
  // still running past the quit's bound (a Discord wait) cannot hold the process.
  static GtkShell* shell = new GtkShell(*context);
  return shell->run();
}

}  // namespace kestrum
