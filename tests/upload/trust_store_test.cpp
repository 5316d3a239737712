#include "upload/http/trust_store.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/c_handle.h"
#include "support/test_tls.h"
#include "upload/http/embedded_roots.h"

namespace kestrum::http {
namespace {

using Certificate = CHandle<X509, X509_free>;

std::vector<Certificate> certificates_of(std::string_view pem) {
  CHandle<BIO, BIO_free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  std::vector<Certificate> out;
  while (Certificate certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    out.push_back(std::move(certificate));
  }
  return out;
}

// Whether `certificate` (self-signed) is a trust anchor of the store; dates are not judged.
bool anchors(X509_STORE* store, X509* certificate) {
  CHandle<X509_STORE_CTX, X509_STORE_CTX_free> context(X509_STORE_CTX_new());
  if (X509_STORE_CTX_init(context.get(), store, certificate, nullptr) != 1) return false;
  X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_NO_CHECK_TIME);
  return X509_verify_cert(context.get()) == 1;
}

// Roots are found by subject when a chain needs them, not parsed up front: the store must
// trust exactly what a store holding every built-in root parsed beforehand trusts. (Of two
// roots sharing subject and key, OpenSSL anchors whichever it meets first, so those are
// left out of the comparison.)
TEST(TrustStore, TrustsWhatTheBuiltInRootsTrustAndNothingElse) {
  auto store = trust_store();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store, trust_store());  // one store per process
  const auto roots = certificates_of(embedded_root_certificates());
  ASSERT_GT(roots.size(), 50u);
  CHandle<X509_STORE, X509_STORE_free> eager(X509_STORE_new());
  for (const auto& root : roots) ASSERT_EQ(X509_STORE_add_cert(eager.get(), root.get()), 1);
  const auto shares_subject = [&](X509* root) {
    return std::ranges::count_if(roots, [&](const Certificate& other) {
             return X509_NAME_cmp(X509_get_subject_name(other.get()), X509_get_subject_name(root)) == 0;
           }) > 1;
  };
  std::size_t anchored = 0;
  for (const auto& root : roots) {
    if (shares_subject(root.get())) continue;
    char subject[256];
    X509_NAME_oneline(X509_get_subject_name(root.get()), subject, sizeof subject);
    const bool expected = anchors(eager.get(), root.get());
    EXPECT_EQ(anchors(store.get(), root.get()), expected) << subject;
    anchored += expected ? 1 : 0;
  }
  EXPECT_GT(anchored, roots.size() - 5);

  testing::TestCertificateAuthority authority;
  const auto test_root = certificates_of(authority.certificate_pem());
  ASSERT_EQ(test_root.size(), 1u);
  EXPECT_FALSE(anchors(store.get(), test_root[0].get()));
  auto with_test_root = trust_store(authority.certificate_pem());
  ASSERT_NE(with_test_root, nullptr);
  EXPECT_TRUE(anchors(with_test_root.get(), test_root[0].get()));
  EXPECT_TRUE(anchors(with_test_root.get(), roots.front().get()));
}

TEST(TrustStore, DamagedExtraCertificatesAreRefused) {
  testing::TestCertificateAuthority authority;
  std::string damaged = authority.certificate_pem();
  damaged[damaged.size() / 2] = '!';
  EXPECT_EQ(trust_store(damaged), nullptr);
  EXPECT_EQ(trust_store("no certificate here"), nullptr);
}

}  // namespace
}  // namespace kestrum::http
