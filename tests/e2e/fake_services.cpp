// Fake upload services for the desktop test: GoFile's hosts on one loopback HTTPS server
// under a certificate authority made now. Writes the authority (PEM) and the port to the
// two files named, then serves until stdin closes. Each request is written to stdout as
// "request METHOD TARGET" once its headers are read, so a test can wait on what GoFile saw.
// Usage: e2e_fake_services CA_FILE PORT_FILE
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "build_config.h"
#include "core/json.h"
#include "support/scripted_https_server.h"
#include "support/test_tls.h"

int main(int argc, char** argv) {
  using namespace kestrum;
  if (argc != 3) {
    std::fprintf(stderr, "usage: e2e_fake_services CA_FILE PORT_FILE\n");
    return 2;
  }
  testing::TestCertificateAuthority authority;
  testing::ScriptedHttpsServer gofile(authority,
                                      {build::kGoFileUploadHost, build::kGoFileApiHost, build::kGoFilePageHost});
  const OrderedJson data = {{"downloadPage", std::string("https://") + build::kGoFilePageHost + "/d/e2eShare"},
                            {"parentFolder", "e2e-content-id"},
                            {"guestToken", "e2e-guest-token-0123456789"}};
  gofile.set_default_reply({.body = OrderedJson({{"status", "ok"}, {"data", data}}).dump()});
  std::ofstream(argv[1]) << authority.certificate_pem();
  // The port file appears last and whole: the test waits for it.
  const std::string port_file = argv[2];
  std::ofstream(port_file + ".part") << gofile.port() << "\n";
  std::rename((port_file + ".part").c_str(), port_file.c_str());
  std::atomic<bool> serving = true;
  std::thread log([&] {
    std::size_t written = 0;
    while (serving) {
      if (!gofile.wait_for_requests(written + 1, std::chrono::milliseconds(200))) continue;
      const auto requests = gofile.requests();
      for (; written < requests.size(); ++written) {
        std::cout << "request " << requests[written].method << " " << requests[written].target << std::endl;
      }
    }
  });
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  serving = false;
  log.join();
  return 0;
}
