// Start-up of the desktop program beside a bare WebKitGTK window showing the same page,
// interleaved (ours, reference, ours, ...) on one virtual display and session bus:
// time from process start to the main page's first load, and the resident memory of the
// program with its web processes once idle. Prints medians and spread.
// Usage: bench_desktop_startup [rounds]   (needs Xvfb and dbus-run-session)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Sample {
  double load_ms = 0;
  double rss_mib = 0;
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

double rss_mib(const std::set<pid_t>& pids) {
  double kib = 0;
  for (pid_t pid : pids) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) kib += std::stod(line.substr(6));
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

Sample measure(const std::vector<std::string>& argv, std::vector<std::string> env, const fs::path& marker) {
  fs::remove(marker);
  { std::ofstream touch(marker); }
  const auto start = Clock::now();
  const pid_t pid = spawn(argv, env);
  Sample sample;
  const auto deadline = start + std::chrono::seconds(30);
  while (!file_has(marker, "load-finished main")) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "no page load from %s\n", argv[0].c_str());
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sample.load_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // Idle: the page has loaded and answered; let the web processes settle.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  sample.rss_mib = rss_mib(tree(pid));
  const auto members = tree(pid);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  for (pid_t member : members) kill(member, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // web processes leave
  return sample;
}

void report(const char* what, std::vector<double> ours, std::vector<double> reference, const char* unit) {
  auto median = [](std::vector<double> v) {
    std::ranges::sort(v);
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  auto spread = [](std::vector<double> v) { return *std::ranges::max_element(v) - *std::ranges::min_element(v); };
  std::printf(
      "%-22s ours %8.1f %s (spread %.1f)   bare window %8.1f %s (spread %.1f)   ratio %.3f   difference %+.1f\n", what,
      median(ours), unit, spread(ours), median(reference), unit, spread(reference), median(ours) / median(reference),
      median(ours) - median(reference));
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
  const fs::path page = fs::path(KESTRUM_PAGE_DIR) / "index.html";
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

  const std::vector<std::string> our_env{
      display_env, "HOME=" + (work / "home").string(), "XDG_DATA_HOME=" + (work / "home/data").string(),
      "XDG_CACHE_HOME=" + (work / "home/cache").string(), "KESTRUM_E2E_PROBE=" + (work / "probe").string()};
  const std::vector<std::string> reference_env{display_env, "HOME=" + (work / "home").string(),
                                               "KESTRUM_BENCH_LOADED=" + (work / "loaded").string()};
  // One warm-up of each, so that neither pays the first read of the libraries from disk.
  measure({ours.string()}, our_env, work / "probe");
  measure({reference.string(), "file://" + page.string()}, reference_env, work / "loaded");

  std::vector<double> our_load, our_rss, reference_load, reference_rss;
  for (int round = 0; round < rounds; ++round) {
    const Sample a = measure({ours.string()}, our_env, work / "probe");
    const Sample b = measure({reference.string(), "file://" + page.string()}, reference_env, work / "loaded");
    our_load.push_back(a.load_ms);
    our_rss.push_back(a.rss_mib);
    reference_load.push_back(b.load_ms);
    reference_rss.push_back(b.rss_mib);
  }
  std::printf("desktop start-up, %d interleaved rounds\n", rounds);
  report("first page load", our_load, reference_load, "ms");
  report("idle RSS with web procs", our_rss, reference_rss, "MiB");
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  fs::remove_all(work);
  return 0;
}
