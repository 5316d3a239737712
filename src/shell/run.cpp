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

int run(int argc, char** argv) {
  std::optional<AppContext> context = build_context_on_thread();
  if (!context) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 101;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "Kestrum failed to start: %s\n", "the display could not be opened");
    return 1;
  }
  // The shell lives until the process ends; the caller leaves without unwinding it, so a
  // task still running cannot hold the exit.
  static GtkShell* shell = new GtkShell(*context);
  return shell->run(argc, argv);
}

}  // namespace kestrum
