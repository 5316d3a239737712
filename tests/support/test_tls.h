// Certificate authorities and server certificates made in memory at test time, so TLS
// tests run against real certificate checks without any file or network.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct x509_st;      // OpenSSL's X509
struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace kestrum::testing {

struct TestCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

// The certificate and key as OpenSSL objects, for a server to load; the caller frees both
// (X509_free, EVP_PKEY_free). Throws when either cannot be read.
struct LoadedCertificate {
  x509_st* certificate = nullptr;
  evp_pkey_st* key = nullptr;
};
LoadedCertificate load_certificate(const TestCertificate& pem);

class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(std::string common_name = "Kestrum Test Root");
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const std::string& certificate_pem() const { return certificate_pem_; }

  // A server certificate for the host names (and 127.0.0.1), valid from an hour ago for a day.
  TestCertificate issue(const std::vector<std::string>& host_names) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string certificate_pem_;
};

}  // namespace kestrum::testing
