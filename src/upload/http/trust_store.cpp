#include "upload/http/trust_store.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/c_handle.h"
#include "upload/http/embedded_roots.h"

namespace kestrum::http {
namespace {

using Certificate = CHandle<X509, X509_free>;
using Name = CHandle<X509_NAME, X509_NAME_free>;

// Reads one DER element header at `at`: the span of its contents, or none when malformed.
struct Element {
  std::size_t start = 0;  // of the whole element
  std::size_t content = 0;
  std::size_t end = 0;
  unsigned char tag = 0;
};

std::optional<Element> read_element(const std::vector<unsigned char>& der, std::size_t at, std::size_t limit) {
  if (at + 2 > limit) return std::nullopt;
  Element e{at, 0, 0, der[at]};
  std::size_t length = der[at + 1];
  std::size_t content = at + 2;
  if (length & 0x80) {
    const std::size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4 || content + bytes > limit) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | der[content + i];
    content += bytes;
  }
  if (content + length > limit) return std::nullopt;
  e.content = content;
  e.end = content + length;
  return e;
}

// The subject Name of a DER certificate, as DER, found without parsing the certificate:
// Certificate { TBSCertificate { [0] version?, serial, signature, issuer, validity, subject ...
std::optional<std::pair<std::size_t, std::size_t>> subject_span(const std::vector<unsigned char>& der) {
  const auto certificate = read_element(der, 0, der.size());
  if (!certificate || certificate->tag != 0x30) return std::nullopt;
  const auto tbs = read_element(der, certificate->content, certificate->end);
  if (!tbs || tbs->tag != 0x30) return std::nullopt;
  std::size_t at = tbs->content;
  auto field = read_element(der, at, tbs->end);
  if (field && field->tag == 0xA0) {  // explicit version
    at = field->end;
    field = read_element(der, at, tbs->end);
  }
  for (int skip = 0; skip < 4; ++skip) {  // serial, signature, issuer, validity
    if (!field) return std::nullopt;
    at = field->end;
    field = read_element(der, at, tbs->end);
  }
  if (!field || field->tag != 0x30) return std::nullopt;
  return std::pair{field->start, field->end};
}

struct Root {
  std::vector<unsigned char> der;
  std::size_t subject_start = 0;
  std::size_t subject_end = 0;

  std::basic_string_view<unsigned char> subject() const {
    return {der.data() + subject_start, subject_end - subject_start};
  }
};

// The built-in roots as DER with the place of their subjects, made once: decoding the
// base64 is cheap, building OpenSSL's objects is not.
std::optional<std::vector<Root>> index_roots(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<Root> roots;
  for (std::size_t at = pem.find(kBegin); at != std::string_view::npos; at = pem.find(kBegin, at)) {
    const std::size_t body = at + kBegin.size();
    const std::size_t end = pem.find(kEnd, body);
    if (end == std::string_view::npos) return std::nullopt;
    std::string base64;
    base64.reserve(end - body);
    for (char c : pem.substr(body, end - body)) {
      if (c != '\n' && c != '\r' && c != ' ' && c != '\t') base64 += c;
    }
    std::vector<unsigned char> der(base64.size() / 4 * 3 + 3);
    const int decoded = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                                        static_cast<int>(base64.size()));
    if (decoded < 0 || base64.size() % 4 != 0) return std::nullopt;
    std::size_t size = static_cast<std::size_t>(decoded);
    if (base64.ends_with("=="))
      size -= 2;
    else if (base64.ends_with("="))
      size -= 1;
    der.resize(size);
    const auto span = subject_span(der);
    if (!span) return std::nullopt;
    roots.push_back({std::move(der), span->first, span->second});
    at = end + kEnd.size();
  }
  return roots;
}

const std::vector<Root>* built_in_roots() {
  static const std::optional<std::vector<Root>> roots = index_roots(embedded_root_certificates());
  return roots && !roots->empty() ? &*roots : nullptr;
}

// OpenSSL asks for the certificates of a subject while it builds a chain: the built-in
// roots of that subject are parsed then, kept in the store, and one of them answered.
int find_by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* found) {
  if (type != X509_LU_X509 || name == nullptr) return 0;
  const auto* roots = built_in_roots();
  if (roots == nullptr) return 0;
  // Every root of that subject is added: a chain may need any of them (a renewed root
  // keeps its predecessor's subject, sometimes spelt with other string types).
  unsigned char* encoded = nullptr;
  const int encoded_size = i2d_X509_NAME(name, &encoded);
  if (encoded_size <= 0) return 0;
  const std::basic_string<unsigned char> wanted(encoded, static_cast<std::size_t>(encoded_size));
  OPENSSL_free(encoded);
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  bool added = false;
  for (const auto& root : *roots) {
    if (root.subject() != wanted) {
      const unsigned char* cursor = root.subject().data();
      Name subject(d2i_X509_NAME(nullptr, &cursor, static_cast<long>(root.subject().size())));
      if (subject == nullptr || X509_NAME_cmp(subject.get(), name) != 0) continue;
    }
    const unsigned char* cursor = root.der.data();
    Certificate certificate(d2i_X509(nullptr, &cursor, static_cast<long>(root.der.size())));
    if (certificate == nullptr) continue;
    X509_STORE_add_cert(store, certificate.get());  // may hold it already
    added = true;
  }
  ERR_clear_error();  // "already in the store" is no failure here
  if (!added) return 0;
  // As OpenSSL's own lookups do, answer with the store's object without a reference of
  // our own: the caller takes its reference, and the store keeps the certificate alive.
  if (X509_STORE_lock(store) != 1) return 0;
  int answered = 0;
  if (X509_OBJECT* held = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name)) {
    X509* certificate = X509_OBJECT_get0_X509(held);
    answered = X509_OBJECT_set1_X509(found, certificate);
    if (answered == 1) X509_free(certificate);
  }
  X509_STORE_unlock(store);
  return answered;
}

X509_LOOKUP_METHOD* built_in_lookup() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("kestrum built-in roots");
    if (made != nullptr) X509_LOOKUP_meth_set_get_by_subject(made, find_by_subject);
    return made;
  }();
  return method;
}

std::shared_ptr<X509_STORE> new_store(std::string_view extra_pem) {
  // The built-in roots are indexed at the first chain that needs one of them, not here:
  // a process that never connects, or trusts its server through `extra_pem`, skips it.
  if (built_in_lookup() == nullptr) return nullptr;
  std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
  if (store == nullptr || X509_STORE_add_lookup(store.get(), built_in_lookup()) == nullptr) return nullptr;
  if (extra_pem.empty()) return store;
  CHandle<BIO, BIO_free> bio(BIO_new_mem_buf(extra_pem.data(), static_cast<int>(extra_pem.size())));
  if (bio == nullptr) return nullptr;
  int added = 0;
  while (Certificate certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    if (X509_STORE_add_cert(store.get(), certificate.get()) != 1) return nullptr;
    ++added;
  }
  // The loop ends at the end of the text (no certificate starts) or at a damaged one.
  const unsigned long last = ERR_peek_last_error();
  ERR_clear_error();
  if (added == 0 || (last != 0 && !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE))) {
    return nullptr;
  }
  return store;
}

}  // namespace

std::shared_ptr<X509_STORE> trust_store(std::string_view extra_pem) {
  if (!extra_pem.empty()) return new_store(extra_pem);
  static const std::shared_ptr<X509_STORE> built_in = new_store({});
  return built_in;
}

}  // namespace kestrum::http
