// Fake upload services for the desktop test, on loopback HTTPS under a certificate authority
// made now: GoFile's hosts on one server, and the drop service's hosts on another that
// answers every request 503 Service Unavailable, so uploads fall back to GoFile. Writes the
// authority (PEM) and the two ports (GoFile's first) to the two files named, then serves
// until stdin closes. Each request is written to stdout once its headers are read, as
// "request METHOD TARGET" for GoFile and "primary METHOD TARGET" for the drop service.
// With "stall-uploads", GoFile reads each upload's body so slowly that it never ends; with
// "hold-answers", it reads each body whole and never answers.
// Usage: e2e_fake_services CA_FILE PORT_FILE [stall-uploads|hold-answers]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "build_config.h"
#include "core/json.h"
#include "support/scripted_https_server.h"
#include "support/test_ombrail.h"
#include "support/test_tls.h"

int main(int argc, char** argv) {
  using namespace kestrum;
  const std::string mode = argc == 4 ? argv[3] : "";
  const bool stall_uploads = mode == "stall-uploads";
  const bool hold_answers = mode == "hold-answers";
  if (argc != 3 && !stall_uploads && !hold_answers) {
    std::fprintf(stderr, "usage: e2e_fake_services CA_FILE PORT_FILE [stall-uploads|hold-answers]\n");
    return 2;
  }
  testing::TestCertificateAuthority authority;
  testing::ScriptedHttpsServer gofile(authority,
                                      {build::kGoFileUploadHost, build::kGoFileApiHost, build::kGoFilePageHost});
  const OrderedJson data = {{"downloadPage", std::string("https://") + build::kGoFilePageHost + "/d/e2eShare"},
                            {"parentFolder", "e2e-content-id"},
                            {"guestToken", "e2e-guest-token-0123456789"}};
  gofile.set_default_reply({.body = OrderedJson({{"status", "ok"}, {"data", data}}).dump(),
                            .answer_on_release = hold_answers,
                            .pause_per_piece = stall_uploads ? std::chrono::hours(1) : std::chrono::milliseconds(0)});
  testing::ScriptedHttpsServer primary(authority, testing::ombrail_host_names());
  primary.set_default_reply({.status = 503, .body = R"({"error":"maintenance"})"});
  std::ofstream(argv[1]) << authority.certificate_pem();
  // The port file appears last and whole: the test waits for it.
  const std::string port_file = argv[2];
  std::ofstream(port_file + ".part") << gofile.port() << "\n" << primary.port() << "\n";
  std::rename((port_file + ".part").c_str(), port_file.c_str());
  std::atomic<bool> serving = true;
  std::mutex output;
  const auto log_requests = [&](const testing::ScriptedHttpsServer& server, const char* prefix) {
    std::size_t written = 0;
    while (serving) {
      if (!server.wait_for_requests(written + 1, std::chrono::milliseconds(200))) continue;
      const auto requests = server.requests();
      std::lock_guard lock(output);
      for (; written < requests.size(); ++written) {
        std::cout << prefix << " " << requests[written].method << " " << requests[written].target << std::endl;
      }
    }
  };
  std::thread gofile_log(log_requests, std::cref(gofile), "request");
  std::thread primary_log(log_requests, std::cref(primary), "primary");
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  serving = false;
  gofile_log.join();
  primary_log.join();
  return 0;
}
