#include "upload/upload_services.h"

#include "core/error_catalogue.h"

namespace kestrum {

// Provisional until the two clients land: the state can be built and tested around it.
Result<std::shared_ptr<const UploadServices>> create_upload_services(std::shared_ptr<CredentialStore>) {
  return fail(AppError(errors::kUploadServiceError, std::string(errors::kGoFileClientStartMessage), true,
                       "upload clients are not built yet"));
}

}  // namespace kestrum
