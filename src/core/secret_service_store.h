// The credential store on Linux: the Secret Service (GNOME Keyring, KWallet) through
// libsecret. There is no fallback: without a Secret Service every call fails.
#pragma once

#include <memory>

#include "core/credential_store.h"

namespace kestrum {

// The application's one store: the Secret Service behind the cache. Entries are items with
// the attributes service = "com.ombrail.kestrum" and account = the entry name, stored in the
// default collection.
std::shared_ptr<CredentialStore> new_os_credential_store();

}  // namespace kestrum
