// One upload with the transport, as the program makes it, for bench_upload_transport:
// upload_once <ca.pem> <connect-to entry> <file>. Exit status 0 when the server took it.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_transport.h"
#include "upload/http/https_transport.h"
#include "upload/http/upload_file.h"

namespace kestrum {
namespace {

// The request URL and the name the server's certificate must match both come from here, so the
// connect-to entry has to apply to this host for the upload to reach the benchmark's server.
constexpr std::string_view kHost = "upload.kestrum.test";

int upload_once(const std::string& ca_file, const std::string& connect_to, const std::string& path) {
  std::ifstream ca(ca_file);
  std::stringstream pem;
  pem << ca.rdbuf();
  testing::TestTransportOptions options;
  options.extra_roots_pem.push_back(pem.str());
  options.connect_to.push_back(connect_to);
  auto transport = testing::TestTransportFactory::make(options);
  auto file = http::UploadFile::open(path);
  if (!file) return 2;
  // The size is read from the path after the file was opened and goes with the body, so the file
  // must not change while the upload runs.
  const auto size = static_cast<std::uint64_t>(std::filesystem::file_size(path));
  auto reply = transport->send({.method = http::HttpMethod::kPut,
                                .url = *http::Url::parse("https://" + std::string(kHost) + "/upload"),
                                .headers = {{"content-type", "application/octet-stream"}},
                                .body = http::FileBody{std::move(*file), size, {}}});
  // No reply at all and any status but 200, even 201 or 204, end in exit status 1.
  return reply && reply->status == 200 ? 0 : 1;
}

}  // namespace
}  // namespace kestrum

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  return kestrum::upload_once(argv[1], argv[2], argv[3]);
}
