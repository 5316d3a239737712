// The drop service's unsuccessful statuses as errors: the status alone picks code and
// recoverability; a message the service sent replaces only the fixed text.
#pragma once

#include <cstdint>

#include "core/app_error.h"
#include "upload/http/https_transport.h"

namespace kestrum {

// Never fails: a body that is too large, unreadable or not an error envelope only means the
// fixed message is used. Context "status" always; no internal cause.
AppError ombrail_error_from_response(const http::HttpReply& reply);

// The presigned storage upload answered outside 200-299: OMBRAIL_STORAGE_UNAVAILABLE.
AppError storage_error_from_status(std::uint16_t status);

}  // namespace kestrum
