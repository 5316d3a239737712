/*
 * Builds a self-signed root in memory and issues server certificates signed by it. The constructor
 * makes the root's key and certificate; `issue` makes a fresh key and leaf for each call and
 * returns both as PEM text, which `load_certificate` turns back into OpenSSL objects. Both kinds
 * of certificate start in `new_certificate`, then get their issuer, their extensions and last
 * their signature, which covers all the rest. OpenSSL failures surface as exceptions.
 */
#include "support/test_tls.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace kestrum::testing {

namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  // The context tells OpenSSL where to take derived values from: "hash" uses the subject
  // certificate's public key, and "keyid" copies the issuer's key identifier. The public key must
  // therefore be set before extensions are added.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  require(extension != nullptr, "extension");
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed either way, before the check can throw.
  X509_EXTENSION_free(extension);
  require(added, "extension");
}

Certificate new_certificate(const std::string& common_name, EVP_PKEY* subject_key) {
  Certificate certificate(X509_new());
  require(certificate != nullptr, "allocation");
  // The field counts from zero: 2 means version 3, the one that allows extensions.
  require(X509_set_version(certificate.get(), 2) == 1, "version");
  unsigned char serial[16];
  require(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clears the top bit, so the number fits its 16 bytes in DER without a leading zero byte: a
  // first byte of 0x9C becomes 0x1C.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  require(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())) != nullptr,
          "serial");
  BN_free(number);
  // Offsets are in seconds from now: an hour back here, a day ahead below.
  require(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr, "validity");
  require(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600) != nullptr, "validity");
  X509_NAME* name = X509_get_subject_name(certificate.get());
  require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1,
          "subject");
  require(X509_set_pubkey(certificate.get(), subject_key) == 1, "public key");
  return certificate;
}

std::string pem_of(X509* certificate) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  require(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's own memory, so the text is copied before the BIO is freed on
  // return.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  // Without a cipher or passphrase the key is written unencrypted, so load_certificate can read it
  // without a password.
  require(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

struct TestCertificateAuthority::Keys {
  Key key;
  Certificate certificate;
};

TestCertificateAuthority::TestCertificateAuthority(std::string common_name) : keys_(std::make_unique<Keys>()) {
  keys_->key = new_key();
  keys_->certificate = new_certificate(common_name, keys_->key.get());
  X509* ca = keys_->certificate.get();
  // A root is its own issuer. The subject is already set by new_certificate, so it can be copied
  // here.
  require(X509_set_issuer_name(ca, X509_get_subject_name(ca)) == 1, "issuer");
  add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Leaves depend on this: their authority key identifier is copied from it in `issue`.
  add_extension(ca, ca, NID_subject_key_identifier, "hash");
  // X509_sign returns the signature's size, not 1, hence the comparison with zero.
  require(X509_sign(ca, keys_->key.get(), EVP_sha256()) > 0, "signature");
  certificate_pem_ = pem_of(ca);
}

// Defined here because the unique_ptr needs the complete Keys type to delete it.
TestCertificateAuthority::~TestCertificateAuthority() = default;

TestCertificate TestCertificateAuthority::issue(const std::vector<std::string>& host_names) const {
  require(!host_names.empty(), "no host name");
  Key key = new_key();
  // The first host also becomes the common name; an empty list was refused above because front()
  // needs an element.
  Certificate leaf = new_certificate(host_names.front(), key.get());
  X509* ca = keys_->certificate.get();
  require(X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca)) == 1, "issuer");
  std::string names;
  // Hosts a.test and b.test give "DNS:a.test,DNS:b.test,"; the address added next means the text
  // never ends in a comma.
  for (const auto& host : host_names) names += "DNS:" + host + ",";
  names += "IP:127.0.0.1";
  add_extension(leaf.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(leaf.get(), ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(leaf.get(), ca, NID_ext_key_usage, "serverAuth");
  add_extension(leaf.get(), ca, NID_subject_alt_name, names);
  add_extension(leaf.get(), ca, NID_subject_key_identifier, "hash");
  // "always" makes this fail if the root has no key identifier, instead of leaving the value out.
  add_extension(leaf.get(), ca, NID_authority_key_identifier, "keyid:always");
  require(X509_sign(leaf.get(), keys_->key.get(), EVP_sha256()) > 0, "signature");
  return {pem_of(leaf.get()), pem_of(key.get())};
}

LoadedCertificate load_certificate(const TestCertificate& pem) {
  BIO* certificate_bio = BIO_new_mem_buf(pem.certificate_pem.data(), static_cast<int>(pem.certificate_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(pem.private_key_pem.data(), static_cast<int>(pem.private_key_pem.size()));
  LoadedCertificate loaded{PEM_read_bio_X509(certificate_bio, nullptr, nullptr, nullptr),
                           PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr)};
  BIO_free(certificate_bio);
  BIO_free(key_bio);
  // Either read may fail alone. The free functions accept null, so whichever object was made is
  // released before the throw.
  if (loaded.certificate == nullptr || loaded.key == nullptr) {
    X509_free(loaded.certificate);
    EVP_PKEY_free(loaded.key);
    throw std::runtime_error("test certificate could not be read");
  }
  return loaded;
}

}  // namespace kestrum::testing
