#include "commands/responder.h"

#include <utility>

namespace kestrum {

namespace {
// A value that cannot be written (text that is not UTF-8) is refused with the writer's text.
std::string write_envelope(const OrderedJson& envelope) {
  if (auto text = write_json(envelope)) return *std::move(text);
  return envelope_refusal("The answer could not be converted to JSON.");
}
}  // namespace

std::string envelope_result(const OrderedJson& result) {
  OrderedJson envelope;
  envelope["ok"] = true;
  envelope["result"] = result;
  return write_envelope(envelope);
}

std::string envelope_result_text(std::string_view json) {
  std::string envelope;
  envelope.reserve(json.size() + 22);
  envelope.append(R"({"ok":true,"result":)").append(json).append("}");
  return envelope;
}

std::string envelope_error(AppError error) {
  OrderedJson envelope;
  envelope["ok"] = false;
  OrderedJson page = to_invoke_error(std::move(error));
  if (page.is_string()) {
    envelope["text"] = std::move(page);
  } else {
    envelope["error"] = std::move(page);
  }
  return write_envelope(envelope);
}

std::string envelope_refusal(std::string_view text) {
  OrderedJson envelope;
  envelope["ok"] = false;
  envelope["text"] = std::string(text);
  if (auto written = write_json(envelope)) return *std::move(written);
  // Text that is not UTF-8 (a command name from the page always is; be safe anyway).
  return dump_json_lossy(envelope);
}

void Responder::answer(std::string envelope) {
  if (!sink_) return;
  auto sink = std::exchange(sink_, nullptr);
  sink(std::move(envelope));
}

Responder::~Responder() {
  if (sink_) reject(background_task_error("the command's task ended without answering"));
}

}  // namespace kestrum
