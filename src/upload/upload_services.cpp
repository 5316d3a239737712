/*
 * Builds both upload clients on one shared credential store and returns them as a read-only pair,
 * or no pair if either fails.
 */
#include "upload/upload_services.h"

#include <utility>

#include "upload/gofile/gofile_client.h"
#include "upload/ombrail/ombrail_client.h"

namespace kestrum {

Result<std::shared_ptr<const UploadServices>> create_upload_services(std::shared_ptr<CredentialStore> store) {
  auto primary = KESTRUM_TRY(new_ombrail_client(store));
  // Moved only here, at its last use.
  auto fallback = KESTRUM_TRY(new_gofile_client(kGoFileClientLabel, std::move(store)));
  return std::make_shared<const UploadServices>(UploadServices{std::move(primary), std::move(fallback)});
}

}  // namespace kestrum
