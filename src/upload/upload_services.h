// The pair of upload clients the application keeps for the whole run: the maker's drop
// service, which every upload tries first, and GoFile, the fallback. Read-only once built
// and shared by every job, renewal and deletion without a lock.
#pragma once

#include <memory>

#include "core/credential_store.h"
#include "core/result.h"

namespace kestrum {

class OmbrailClient;
class GoFileClient;

struct UploadServices {
  std::shared_ptr<OmbrailClient> primary;
  std::shared_ptr<GoFileClient> fallback;
};

// The label of the GoFile client: the scope of every guest-token entry and the
// credential scope of every GoFile history row.
inline constexpr const char* kGoFileClientLabel = "gofile-fallback";

// Builds the primary client, then the GoFile client, both on the one credential store;
// the first failure is returned unchanged.
Result<std::shared_ptr<const UploadServices>> create_upload_services(std::shared_ptr<CredentialStore> store);

}  // namespace kestrum
