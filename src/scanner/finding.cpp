/*
 * Turns a matched byte range of a text into a complete Finding and writes one out as JSON. The
 * longer make_finding hashes the draft, file, rule and offsets into the id, masks the matched text
 * and words the message; the shorter one works out the position first and hands over to it. The
 * hashing shares one digest object across the process and one context per thread, so findings can
 * be made on several threads at once. The entropy test stands apart and looks only at the bytes of
 * its candidate.
 */
#include "scanner/finding.h"

#include <array>
#include <cmath>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "core/unicode.h"

namespace kestrum {
namespace {

constexpr std::string_view kBullet = "\u2022";

// Least significant byte first whatever the machine's own order, so that equal offsets hash alike
// everywhere: 258 (0x0102) is written as 02 01 and six zero bytes.
void append_le64(unsigned char* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Byte offset of the code point `count` code points into valid UTF-8 `text`.
std::size_t skip_code_points(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  while (count > 0 && i < text.size()) {
    // One step passes the lead byte, the inner loop its continuation bytes (10xxxxxx): "é" is C3
    // A9, so i grows by 2 for one count. A count beyond the text ends at text.size().
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    --count;
  }
  return i;
}

// The digest is fetched once and each thread keeps one context: a one-shot digest call
// looks the algorithm up, under a lock every thread shares, for every finding.
const EVP_MD* sha256_digest() {
  // Initialised once even when several threads arrive together. A failed fetch leaves null, which
  // finding_fingerprint tests for.
  static EVP_MD* const digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return digest;
}

// Owns its context. Copying is deleted because two owners would free the same pointer.
struct DigestContext {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  DigestContext() = default;
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;
  ~DigestContext() { EVP_MD_CTX_free(context); }
};

// The context is made at a thread's first call and freed when that thread ends, so the pointer
// must stay on the thread that asked for it.
EVP_MD_CTX* thread_digest_context() {
  thread_local DigestContext context;
  return context.context;
}

}  // namespace

std::string finding_fingerprint(std::string_view draft_id, std::string_view file_name, std::string_view rule_id,
                                std::uint64_t start, std::uint64_t end) {
  unsigned char offsets[16];
  append_le64(offsets, start);
  append_le64(offsets + 8, end);
  // The zero byte keeps neighbouring texts apart: without it "ab" + "c" and "a" + "bc" would hash
  // alike. The offsets need none, being always the last 16 bytes.
  static constexpr unsigned char kSeparator = 0;
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  EVP_MD_CTX* context = thread_digest_context();
  // The chain stops at the first step that fails. Each use starts with an init, which resets the
  // context, so nothing of the previous finding's hash carries over.
  const bool digested = context != nullptr && sha256_digest() != nullptr &&
                        EVP_DigestInit_ex2(context, sha256_digest(), nullptr) == 1 &&
                        EVP_DigestUpdate(context, draft_id.data(), draft_id.size()) == 1 &&
                        EVP_DigestUpdate(context, &kSeparator, 1) == 1 &&
                        EVP_DigestUpdate(context, file_name.data(), file_name.size()) == 1 &&
                        EVP_DigestUpdate(context, &kSeparator, 1) == 1 &&
                        EVP_DigestUpdate(context, rule_id.data(), rule_id.size()) == 1 &&
                        EVP_DigestUpdate(context, offsets, sizeof offsets) == 1 &&
                        EVP_DigestFinal_ex(context, digest.data(), nullptr) == 1;
  // Only a broken library (no memory, no provider) fails here: no sound fingerprint exists
  // then, and the worker's caller turns the exception into a background-task error.
  if (!digested) throw std::runtime_error("SHA-256 is not available");

  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(digest.size() * 2, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return hex;
}

namespace {

// One bit per character class of the entropy test: lower, upper, digit, "+-/=_".
constexpr std::array<std::uint8_t, 256> kClassBit = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = 1;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = 2;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = 4;
  // Bytes not listed here, among them every byte of a non-ASCII character, keep 0 and count
  // towards no class.
  for (const char c : std::string_view("+-/=_")) table[static_cast<unsigned char>(c)] = 8;
  return table;
}();

}  // namespace

bool is_high_entropy(std::string_view candidate) {
  const std::size_t length = candidate.size();
  if (length < 24 || length > 256) return false;
  // Most candidates in source text are identifiers of two classes: settle those first.
  unsigned classes = 0;
  // The bits add up to the classes seen: "aB3" gives 1 | 2 | 4 = 7, three bits set, which is
  // enough; "aB" gives 3, two bits, which is not.
  for (const char ch : candidate) classes |= kClassBit[static_cast<unsigned char>(ch)];
  if (__builtin_popcount(classes) < 3) return false;

  std::array<std::uint16_t, 256> counts{};
  std::size_t distinct = 0;
  // The old count is compared, so a byte adds one to distinct only when first met. The length cap
  // of 256 keeps every count within 16 bits.
  for (const char ch : candidate) distinct += counts[static_cast<unsigned char>(ch)]++ == 0;
  // k distinct bytes carry at most log2(k) bits each; 18 give 4.17 < 4.2.
  if (distinct <= 18) return false;
  double entropy = 0.0;
  const double total = static_cast<double>(length);
  for (const std::uint16_t count : counts) {
    // log2(0) is minus infinity, and 0 times that is NaN, which would spoil the sum.
    if (count == 0) continue;
    const double p = static_cast<double>(count) / total;
    entropy -= p * std::log2(p);
  }
  // Enough distinct bytes do not settle it, since repeats lower the sum: 24 bytes with 18 used
  // once and a 19th used 6 times give 18/24 * 4.58 + 6/24 * 2 = 3.94, below the limit.
  return entropy >= 4.2;
}

std::string mask_match(std::string_view matched) {
  const std::size_t characters = utf8_code_points(matched);
  std::string masked;
  // With 8 characters or fewer, the 7 kept below would show nearly all of the match, so none is
  // shown.
  if (characters <= 8) {
    for (int i = 0; i < 8; ++i) masked += kBullet;
    return masked;
  }
  masked.append(matched.substr(0, skip_code_points(matched, 4)));
  for (int i = 0; i < 6; ++i) masked += kBullet;
  // Cuts are counted in characters, so no UTF-8 sequence is split. For "abcd12345" (9 characters)
  // the head is "abcd", the tail starts at character 6 and is "345", and "12" is hidden. The six
  // bullets are fixed and do not tell how much was left out.
  masked.append(matched.substr(skip_code_points(matched, characters - 3)));
  return masked;
}

std::string finding_message(std::string_view rule_id) {
  std::string words(rule_id);
  for (char& ch : words) {
    if (ch == '_')
      ch = ' ';
    else if (ch >= 'A' && ch <= 'Z')
      ch = static_cast<char>(ch - 'A' + 'a');
  }
  return "Potential " + words + " detected locally.";
}

Finding make_finding(std::string_view draft_id, std::string_view file_name, std::string_view text,
                     std::string_view rule_id, Severity severity, std::uint64_t start, std::uint64_t end,
                     bool can_redact) {
  return make_finding(draft_id, file_name, text, rule_id, severity, start, end, can_redact, text_position(text, start));
}

Finding make_finding(std::string_view draft_id, std::string_view file_name, std::string_view text,
                     std::string_view rule_id, Severity severity, std::uint64_t start, std::uint64_t end,
                     bool can_redact, TextPosition position) {
  Finding finding;
  finding.id = finding_fingerprint(draft_id, file_name, rule_id, start, end);
  finding.rule_id = std::string(rule_id);
  finding.severity = severity;
  finding.file_name = std::string(file_name);
  finding.line = position.line;
  finding.column = position.column;
  // `end` must not be below `start`: the unsigned difference would wrap and take the rest of the
  // text. Only the masked form is stored, so the finding does not carry the whole match.
  finding.redacted_match = mask_match(text.substr(start, end - start));
  finding.message = finding_message(rule_id);
  finding.can_redact = can_redact;
  finding.start = start;
  finding.end = end;
  return finding;
}

void put_finding_json(JsonTextSink& sink, const Finding& finding) {
  // An unknown line or column is written as null, so both keys are present in every finding.
  const auto position = [&sink](const std::optional<std::uint64_t>& value) {
    if (value) {
      sink.put_number(*value);
    } else {
      sink.put("null");
    }
  };
  sink.put("{\"id\":");
  put_json_string(sink, finding.id);
  sink.put(",\"ruleId\":");
  put_json_string(sink, finding.rule_id);
  sink.put(",\"severity\":");
  put_json_string(sink, severity_text(finding.severity));
  sink.put(",\"fileName\":");
  put_json_string(sink, finding.file_name);
  sink.put(",\"line\":");
  position(finding.line);
  sink.put(",\"column\":");
  position(finding.column);
  sink.put(",\"redactedMatch\":");
  put_json_string(sink, finding.redacted_match);
  sink.put(",\"message\":");
  put_json_string(sink, finding.message);
  sink.put(finding.can_redact ? ",\"canRedact\":true}" : ",\"canRedact\":false}");
}

}  // namespace kestrum
