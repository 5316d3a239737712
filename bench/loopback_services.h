// The far end of the upload benchmarks: the drop service's three calls, GoFile's upload and
// a plain upload target, as one routing function served by bench_loopback_server, and the
// addresses both sides of a comparison send to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.h"
#include "core/json.h"
#include "loopback_tls_sink.h"
#include "support/test_ombrail.h"

namespace kestrum::bench {

constexpr std::string_view kUploadId = "BenchUpload_0001";
constexpr std::string_view kStoragePath = "/ombrail-drop-production/uploads/";
// The target of the transport benchmark's plain PUT.
constexpr std::string_view kPlainHost = "upload.kestrum.test";
constexpr std::string_view kPlainPath = "/upload";

inline std::string ombrail_api_url(std::string_view path) {
  return "https://" + std::string(build::kOmbrailApiHost) + std::string(path);
}

inline std::string ombrail_storage_url() {
  return "https://" + std::string(build::kOmbrailStorageHost) + std::string(kStoragePath) + std::string(kUploadId) +
         "?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=bench&X-Amz-Expires=300&X-Amz-Signature=" +
         std::string(64, 'f');
}

inline std::string ombrail_share_url() {
  return "https://" + std::string(build::kOmbrailDropHost) + "/d/" + std::string(kUploadId);
}

inline std::string ombrail_complete_path() { return "/v1/uploads/" + std::string(kUploadId) + "/complete"; }

inline std::string gofile_upload_url() { return std::string("https://") + build::kGoFileUploadHost + "/uploadfile"; }

// Every host name the server answers for.
inline std::vector<std::string> loopback_service_hosts() {
  auto names = testing::ombrail_host_names();
  names.insert(names.end(), {build::kGoFileUploadHost, build::kGoFileApiHost, std::string(kPlainHost)});
  return names;
}

// The answers; with `ombrail_down` the drop service answers 503 to the create request, so
// that an upload job falls back to GoFile.
inline SinkReply answer_loopback_service(const SinkRequest& request, bool ombrail_down) {
  if (request.method == "PUT" && (request.target.starts_with(kStoragePath) || request.target == kPlainPath)) {
    return {200, ""};
  }
  if (request.method == "POST" && request.target == "/v1/uploads") {
    if (ombrail_down) return {503, "{}"};
    const auto body = Json::parse(request.body, nullptr, false);
    const std::uint64_t size = body.is_object() ? body.value("sizeBytes", std::uint64_t{0}) : 0;
    const OrderedJson headers = {{"content-type", "application/octet-stream"},
                                 {"if-none-match", "*"},
                                 {"x-amz-meta-upload-id", kUploadId},
                                 {"x-amz-meta-expected-size", std::to_string(size)}};
    return {201, OrderedJson{{"uploadId", kUploadId},
                             {"uploadUrl", ombrail_storage_url()},
                             {"requiredHeaders", headers},
                             {"shareUrl", ombrail_share_url()}}
                     .dump()};
  }
  if (request.method == "POST" && request.target == ombrail_complete_path()) {
    return {200, OrderedJson{{"shareUrl", ombrail_share_url()}, {"expiresAt", "2026-12-18T09:00:00+00:00"}}.dump()};
  }
  if (request.method == "POST" && request.target == "/uploadfile") {
    const OrderedJson data = {{"downloadPage", std::string("https://") + build::kGoFilePageHost + "/d/Bench1"},
                              {"parentFolder", "bench-folder"},
                              {"guestToken", std::string(32, 'g')}};
    return {200, OrderedJson{{"status", "ok"}, {"data", data}}.dump()};
  }
  return {404, "{}"};
}

}  // namespace kestrum::bench
