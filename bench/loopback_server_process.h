// Starts bench_loopback_server (child/loopback_server.cpp) for an upload benchmark, on the
// machine's CPUs that this process may not use: the client being timed and the server then
// never compete for a CPU. When the benchmark was given every CPU the server shares them,
// and the ratio lines say so (server_note()).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kestrum::bench {

// The machine's online CPUs ("0-7" in /sys), or 0..N-1 when that cannot be read.
inline std::vector<int> machine_cpus() {
  std::vector<int> cpus;
  std::ifstream online("/sys/devices/system/cpu/online");
  std::string text;
  if (online >> text) {
    std::stringstream parts(text);
    for (std::string part; std::getline(parts, part, ',');) {
      const std::size_t dash = part.find('-');
      try {
        const int first = std::stoi(part.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
        for (int cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
      } catch (...) {
        cpus.clear();
        break;
      }
    }
  }
  if (cpus.empty()) {
    for (int cpu = 0; cpu < get_nprocs(); ++cpu) cpus.push_back(cpu);
  }
  return cpus;
}

// The machine's CPUs outside this process's affinity mask, as a taskset list ("2,3,4"),
// or empty when the process may use all of them.
inline std::string cpus_outside_this_process() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
  std::string list;
  for (int cpu : machine_cpus()) {
    if (cpu < CPU_SETSIZE && CPU_ISSET(cpu, &allowed)) continue;
    list += (list.empty() ? "" : ",") + std::to_string(cpu);
  }
  return list;
}

// One request as the server printed it.
struct ServedRequest {
  std::string method;
  std::string target;
  std::uint64_t body_bytes = 0;
  std::string body;  // empty when the server did not print it
};

class LoopbackServerProcess {
 public:
  // `program` is bench_loopback_server; it writes its authority's certificate to `ca_file`.
  LoopbackServerProcess(const std::filesystem::path& program, const std::string& ca_file, bool ombrail_down = false)
      : cpus_(cpus_outside_this_process()) {
    int to_server[2];
    int from_server[2];
    if (pipe2(to_server, O_CLOEXEC) != 0 || pipe2(from_server, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_server[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_server[1], STDOUT_FILENO);
    std::vector<std::string> args = {program.string(), ca_file, cpus_.empty() ? "shared" : cpus_};
    if (ombrail_down) args.emplace_back("ombrail-down");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_server[0]);
    ::close(from_server[1]);
    input_ = to_server[1];
    output_ = from_server[0];
    if (spawned != 0) throw std::runtime_error("cannot start " + program.string());
    const std::string first = next_line(std::chrono::seconds(30));
    if (!first.starts_with("port ")) throw std::runtime_error("the loopback server did not start");
    port_ = std::stoi(first.substr(5));
  }

  ~LoopbackServerProcess() {
    ::close(input_);  // the server ends when its input closes
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(output_);
  }

  LoopbackServerProcess(const LoopbackServerProcess&) = delete;
  LoopbackServerProcess& operator=(const LoopbackServerProcess&) = delete;

  int port() const { return port_; }

  // Where the server runs, for the ratio lines: "server on CPUs 2,3,..." or, when the
  // benchmark holds every CPU, "server sharing the client's CPUs".
  std::string server_note() const {
    return cpus_.empty() ? "server sharing the client's CPUs" : "server on CPUs " + cpus_;
  }

  // The requests served since the last call. The server prints each before it replies,
  // so once a client has exited, its requests are all here.
  std::vector<ServedRequest> take_requests() {
    std::vector<ServedRequest> requests;
    for (std::string line; !(line = next_line(std::chrono::seconds(0))).empty();) {
      std::istringstream fields(line);
      std::string word;
      ServedRequest request;
      fields >> word >> request.method >> request.target >> request.body_bytes >> std::ws;
      std::getline(fields, request.body);
      if (request.body == "-") request.body.clear();
      requests.push_back(std::move(request));
    }
    return requests;
  }

 private:
  // The next whole line, waiting up to `wait`; empty when none came.
  std::string next_line(std::chrono::seconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{output_, POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return {};
      char buffer[4096];
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got <= 0) return {};
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  std::string cpus_;
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  int port_ = 0;
  std::string pending_;
};

}  // namespace kestrum::bench
