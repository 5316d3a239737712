// The certificate store every transfer verifies servers against: the roots built into the
// program (and, for test transports, authorities made at test time), nothing else.
#pragma once

#include <memory>
#include <string_view>

#include <openssl/x509.h>

namespace kestrum::http {

// The built-in roots are indexed once per process and a root is parsed only when a chain
// asks for its subject: parsing all of them would cost tens of milliseconds per process.
// `extra_pem` (certificates in PEM) are trusted beside them. Null when a certificate
// cannot be read. The same store for the built-in roots alone is returned every time.
std::shared_ptr<X509_STORE> trust_store(std::string_view extra_pem = {});

}  // namespace kestrum::http
