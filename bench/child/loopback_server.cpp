// The upload benchmarks' server as a process of its own, so that its TLS and reads never
// run on the CPUs of the client being timed: loopback_server <ca.pem to write> <CPU list |
// "shared"> [ombrail-down]. It pins itself to the CPU list before any thread starts,
// prints "port N", then one line per request once its body is read and before the reply
// leaves ("request METHOD TARGET BODY_BYTES BODY", the body only when small, else "-"),
// and ends when its standard input closes.
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "loopback_services.h"
#include "support/test_tls.h"

namespace {

// "2-5,7" into a CPU set; false when the text is not such a list.
bool parse_cpu_list(const std::string& text, cpu_set_t& set) {
  CPU_ZERO(&set);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find(',', at) == std::string::npos ? text.size() : text.find(',', at);
    const std::string part = text.substr(at, end - at);
    const std::size_t dash = part.find('-');
    try {
      const int first = std::stoi(part.substr(0, dash));
      const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
      for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
    } catch (...) {
      return false;
    }
    at = end + 1;
  }
  return CPU_COUNT(&set) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return 2;
  const std::string cpus = argv[2];
  if (cpus != "shared") {
    cpu_set_t set;
    if (!parse_cpu_list(cpus, set) || sched_setaffinity(0, sizeof set, &set) != 0) {
      std::fprintf(stderr, "cannot run on CPUs %s\n", cpus.c_str());
      return 1;
    }
  }
  const bool ombrail_down = argc == 4 && std::string(argv[3]) == "ombrail-down";
  kestrum::testing::TestCertificateAuthority authority;
  std::mutex output;
  kestrum::bench::LoopbackTlsSink server(
      authority, kestrum::bench::loopback_service_hosts(), [&](const kestrum::bench::SinkRequest& request) {
        const bool small = request.body_bytes < 1024 && request.body.find('\n') == std::string::npos;
        std::lock_guard lock(output);
        std::printf("request %s %s %llu %s\n", request.method.c_str(), request.target.c_str(),
                    static_cast<unsigned long long>(request.body_bytes),
                    small && !request.body.empty() ? request.body.c_str() : "-");
        std::fflush(stdout);
        return kestrum::bench::answer_loopback_service(request, ombrail_down);
      });
  {
    std::ofstream ca(argv[1], std::ios::binary);
    ca << authority.certificate_pem();
    if (!ca.flush()) return 1;
  }
  {
    std::lock_guard lock(output);
    std::printf("port %d\n", server.port());
    std::fflush(stdout);
  }
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
