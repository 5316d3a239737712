// Start-up of the desktop program beside a bare WebKitGTK window showing the same page the
// same way (bench_minimal_webview), interleaved (ours, reference, ours, ...) on one virtual
// display and session bus, each a whole process with its web processes:
//   - first frame: from the process's start until the page's frame is painted (the frame
//     exists and two animation frames have passed), the same script on both sides;
//   - idle memory: the proportional set size (PSS) of the process and every process it
//     started, once idle after that frame.
// Run it under taskset: both sides get the CPUs it was given. Prints the medians, the PSS
// difference, and closes with "ratio desktop_first_frame: X (spread A-B, N pairs, CPUs C)".
// Usage: bench_desktop_startup [rounds]   (needs Xvfb and dbus-run-session)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../interleaved.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kestrum::bench::print_ratio_line;
using kestrum::bench::spread_of;

namespace {

// How long a started program is left alone after its first frame before its memory is read.
constexpr auto kSettle = std::chrono::milliseconds(3000);

// The first-frame script the program's probe reports through the main window's title.
constexpr const char* kOurFirstFrameScript = R"JS(if (e2eLabel !== "main") return;
while (!document.querySelector(".app-frame")) await new Promise((r) => requestAnimationFrame(r));
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
document.title = "first-frame";)JS";

struct Sample {
  double first_frame_ms = 0;
  double pss_mib = 0;
};

bool file_has(const fs::path& file, const std::string& text) {
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  return content.str().find(text) != std::string::npos;
}

std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> result;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent;
    rest >> state >> parent;
    result[std::stoi(name)] = parent;
  }
  return result;
}

std::set<pid_t> tree(pid_t root) {
  std::set<pid_t> members{root};
  const auto parent_of = parents();
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parent_of) {
      if (members.contains(parent) && members.insert(pid).second) grew = true;
    }
  }
  return members;
}

// Each page shared with other processes counts in proportion: the sum over the tree is what
// the program as a whole costs the machine.
double pss_mib(const std::set<pid_t>& pids) {
  double kib = 0;
  for (pid_t pid : pids) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.starts_with("Pss:")) kib += std::stod(line.substr(4));
    }
  }
  return kib / 1024.0;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& assignment : env) putenv(const_cast<char*>(assignment.c_str()));
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

Sample measure(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& marker,
               const std::string& first_frame_line) {
  fs::remove(marker);
  { std::ofstream touch(marker); }
  const auto start = Clock::now();
  const pid_t pid = spawn(argv, env);
  Sample sample;
  const auto deadline = start + std::chrono::seconds(60);
  while (!file_has(marker, first_frame_line)) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "no first frame from %s\n", argv[0].c_str());
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sample.first_frame_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::this_thread::sleep_for(kSettle);
  const auto members = tree(pid);
  sample.pss_mib = pss_mib(members);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  for (pid_t member : members) kill(member, SIGTERM);
  // The web processes leave before the next start.
  for (bool any = true; any;) {
    any = false;
    for (pid_t member : members) any = any || (member != pid && kill(member, 0) == 0);
    if (any) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return sample;
}

}  // namespace

int main(int argc, char** argv) {
  // A private session bus for the single-instance name and the tray, then a display.
  if (std::getenv("KESTRUM_BENCH_BUS") == nullptr) {
    setenv("KESTRUM_BENCH_BUS", "1", 1);
    std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), argv[0]};
    if (argc > 1 && argv[1][0] != '-') args.push_back(argv[1]);
    args.push_back(nullptr);
    execvp("dbus-run-session", args.data());
    std::perror("dbus-run-session");
    return 1;
  }
  const int rounds = argc > 1 && argv[1][0] != '-' ? std::atoi(argv[1]) : 8;
  const fs::path here = fs::canonical("/proc/self/exe").parent_path();
  const fs::path ours = here.parent_path() / "kestrum_e2e";
  const fs::path reference = here / "bench_minimal_webview";
  const fs::path work = fs::temp_directory_path() / ("kestrum-bench-desktop-" + std::to_string(getpid()));
  fs::create_directories(work);

  int fds[2];
  if (pipe(fds) != 0) return 1;
  const pid_t xvfb = fork();
  if (xvfb == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1400x900x24", "-nolisten", "tcp", nullptr);
    _exit(127);
  }
  close(fds[1]);
  char display[16] = {};
  if (read(fds[0], display, sizeof display - 1) <= 0) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  const std::string display_env = std::string("DISPLAY=:") + std::string(display, std::strcspn(display, "\n"));

  // Both on the same home; ours keeps its database there from one start to the next, as a
  // user's would.
  const std::vector<std::string> our_env{display_env,
                                         "HOME=" + (work / "home").string(),
                                         "XDG_DATA_HOME=" + (work / "home/data").string(),
                                         "XDG_CACHE_HOME=" + (work / "home/cache").string(),
                                         "KESTRUM_E2E_PROBE=" + (work / "probe").string(),
                                         std::string("KESTRUM_E2E_PAGE_SCRIPT=") + kOurFirstFrameScript};
  const std::vector<std::string> reference_env{
      display_env, "HOME=" + (work / "home").string(), "XDG_DATA_HOME=" + (work / "home/data").string(),
      "XDG_CACHE_HOME=" + (work / "home/cache").string(), "KESTRUM_BENCH_MARKER=" + (work / "marker").string()};
  const auto run_ours = [&] { return measure({ours.string()}, our_env, work / "probe", "title main first-frame"); };
  const auto run_reference = [&] {
    return measure({reference.string()}, reference_env, work / "marker", "first-frame");
  };
  // One warm-up of each, so that neither pays the first read of the libraries from disk.
  run_ours();
  run_reference();

  std::vector<double> our_frame, reference_frame, our_pss, reference_pss, frame_ratios, pss_differences;
  for (int round = 0; round < rounds; ++round) {
    const Sample a = run_ours();
    const Sample b = run_reference();
    our_frame.push_back(a.first_frame_ms);
    reference_frame.push_back(b.first_frame_ms);
    our_pss.push_back(a.pss_mib);
    reference_pss.push_back(b.pss_mib);
    frame_ratios.push_back(a.first_frame_ms / b.first_frame_ms);
    pss_differences.push_back(a.pss_mib - b.pss_mib);
  }
  const auto line = [](const char* what, const std::vector<double>& a, const std::vector<double>& b, const char* unit) {
    const auto x = spread_of(a);
    const auto y = spread_of(b);
    std::printf("  %-12s ours %8.1f %s (%.1f-%.1f)   bare window %8.1f %s (%.1f-%.1f)\n", what, x.median, unit, x.min,
                x.max, y.median, unit, y.min, y.max);
  };
  std::printf("desktop start-up, %d interleaved rounds\n", rounds);
  line("first frame", our_frame, reference_frame, "ms");
  line("idle PSS", our_pss, reference_pss, "MiB");
  const auto difference = spread_of(pss_differences);
  std::printf("idle PSS difference desktop_idle_pss: %+.1f MiB (spread %+.1f to %+.1f, %zu pairs, CPUs %d)\n",
              difference.median, difference.min, difference.max, pss_differences.size(),
              kestrum::bench::allowed_cpus());
  print_ratio_line("desktop_first_frame", frame_ratios);
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  fs::remove_all(work);
  return 0;
}
