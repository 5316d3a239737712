// The one answer of a page command call, as the JSON envelope the page receives:
//   {"ok":true,"result":<value>}
//   {"ok":false,"error":{"code","message","recoverable"[,"context"]}}   an AppError
//   {"ok":false,"text":"..."}                                          the shell's own refusal
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/json.h"

namespace kestrum {

std::string envelope_result(const OrderedJson& result);
std::string envelope_result_text(std::string_view json);
std::string envelope_error(AppError error);
std::string envelope_refusal(std::string_view text);

// Accepts exactly one answer; the sink sees one envelope text. A responder that is
// dropped unanswered (its task was lost) answers BACKGROUND_TASK_ERROR, so the page's
// promise never stays pending. Movable, not copyable; use from one thread at a time.
class Responder {
 public:
  using Sink = std::move_only_function<void(std::string envelope)>;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) = delete;
  Responder(const Responder&) = delete;
  ~Responder();

  void resolve(const OrderedJson& result) { answer(envelope_result(result)); }
  // `json` is already the compact JSON text of the result.
  void resolve_json_text(std::string_view json) { answer(envelope_result_text(json)); }
  void reject(AppError error) { answer(envelope_error(std::move(error))); }
  void refuse(std::string_view text) { answer(envelope_refusal(text)); }
  bool answered() const { return !sink_; }

 private:
  void answer(std::string envelope);
  Sink sink_;
};

}  // namespace kestrum
