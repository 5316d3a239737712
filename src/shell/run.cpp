#include "shell/run.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "config/app_context.h"
#include "core/app_paths.h"
#include "core/private_folders.h"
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

// Everything the program and its web processes create is private to the user, and the web
// engine's libraries keep their caches (the graphics driver's shader cache, the media
// framework's plugin registry) in the program's own cache folder rather than beside it in
// the user's cache home. A value the user set for either is kept.
void keep_engine_files_private() {
  ::umask(077);
  auto paths = resolve_app_paths();
  if (!paths || !create_private_folders(paths->local_dir)) return;  // the set-up reports it
  ::setenv("MESA_SHADER_CACHE_DIR", (paths->local_dir / "shader-cache").c_str(), 0);
  ::setenv("GST_REGISTRY_1_0", (paths->local_dir / "media-registry.bin").c_str(), 0);
}

int run() {
  std::optional<AppContext> context = build_context_on_thread();
  if (!context) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 101;
  }
  keep_engine_files_private();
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

}  // namespace

void run_and_exit() {
  const int status = run();
  // Work may still run on the pools' threads at this point: a scan or a preparation nobody
  // waits for, an upload's pack or request still going when the quit's bound ran out. exit()
  // would destroy the static data those threads use (the scanner's rule table and compiled
  // expressions, the libraries' own state) under them. Nothing left needs a destructor: the
  // database commits as it goes, the quit has removed the uploads' temporary folders and
  // ended the web processes, and the kernel releases the rest. So the process ends here,
  // with its output flushed and no destructor run.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace kestrum
