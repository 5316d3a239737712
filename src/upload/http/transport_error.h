// What can go wrong in the HTTPS layer, as values each upload client maps to its own codes.
#pragma once

#include <expected>
#include <string>

namespace kestrum::http {

enum class TransportErrorKind {
  kInvalidUrl,        // not an https URL the transport will contact
  kInvalidHeader,     // a header name or value refused before anything was sent
  kInvalidMediaType,  // a multipart part's content type is not a media type
  kBodySource,        // the file being sent could not be read, or ended early
  kBodyLocal,         // the body stopped for a fault of this process, not of the file: no
                      // memory, a reading thread that could not start, an observer that threw
  kConnect,           // the host could not be resolved or reached
  kTls,               // handshake failed or the certificate was refused
  kTimeout,           // the connect or whole-request time-out passed
  kSend,              // the connection failed while the request was sent
  kReceive,           // the connection failed while the reply was read
  kReplyTooLarge,     // the reply declared or carried more than the cap
  kCancelled,         // the caller's token fired before the reply headers arrived
  kOther,
};

struct TransportError {
  TransportErrorKind kind;
  std::string text;  // English detail for an error's internal cause; never shown to the user

  bool operator==(const TransportError&) const = default;
};

template <class T>
using TransportResult = std::expected<T, TransportError>;

inline std::unexpected<TransportError> transport_failure(TransportErrorKind kind, std::string text) {
  return std::unexpected(TransportError{kind, std::move(text)});
}

}  // namespace kestrum::http

// Propagates the failure of a TransportResult expression, or yields its value.
#define KESTRUM_TRY_TRANSPORT(expr)                                                                 \
  __extension__({                                                                                   \
    auto kestrum_try_transport_ = (expr);                                                           \
    if (!kestrum_try_transport_) return std::unexpected(std::move(kestrum_try_transport_).error()); \
    std::move(kestrum_try_transport_).value();                                                      \
  })
