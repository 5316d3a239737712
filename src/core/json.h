// Strict JSON reading and ordered compact writing, shared by every record.
//
// Reading: exactly one value with only whitespace around it (no byte-order mark,
// nothing after a NUL), nested at most kMaxJsonDepth deep; numbers keep their kind,
// so an integer field refuses 1.5, 1e2 and (when unsigned) -1. Records then pick
// their fields by key, skipping unknown ones whatever their value, or by position for
// the array form some records allow. An object keeps the last value of a repeated
// key and remembers that it was repeated: a record refuses a repeated field it
// knows, while a free map (such as a set of headers) takes the last value.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kestrum {

// The object of a value that was read: a map that also knows which of its keys stood
// more than once in the text.
template <class Key, class Value, class Compare = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, Value>>>
class JsonObjectMap : public std::map<Key, Value, Compare, Allocator> {
 public:
  using std::map<Key, Value, Compare, Allocator>::map;

  std::set<Key, std::less<>> repeated_keys;
};

using Json = nlohmann::basic_json<JsonObjectMap>;  // a value that was read
using OrderedJson = nlohmann::ordered_json;        // a value to be written, keys in insertion order

// Deeper nesting fails: no record comes near it, and each level costs memory.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Failures are SERIALIZATION_ERROR with the reader's diagnostic as internal cause.
Result<Json> parse_json_strict(std::string_view text);
// What parse_json_strict checks of the whole text before reading it (no NUL byte, no
// byte-order mark); for readers that walk a text with a SAX handler of their own.
Result<void> check_json_text(std::string_view text);

// Compact text; a string that is not UTF-8 makes it fail.
Result<std::string> write_json(const OrderedJson& value);
// Appends `utf8` (valid UTF-8) as a JSON string, escaped exactly as write_json escapes
// it; for writers that build large texts without a JSON value in between.
void append_json_string(std::string& out, std::string_view utf8);

// Where a large text is written in two passes, so that it is built in one piece of memory
// of its exact size (fresh memory costs the system a page fault per page, and a text grown
// by doubling is copied again and again): the counting pass learns the length and checks
// the strings, then each part of the text is written in place, on as many threads as
// there are parts.
class JsonTextSink {
 public:
  JsonTextSink() = default;  // counts, and checks every string
  // Writes from `at` into `room` bytes. Bytes past the room are counted, never written: a
  // part that puts more than its counting pass measured shows it in `size()` alone.
  JsonTextSink(char* at, std::size_t room) : at_(at), room_(room) {}
  void put(std::string_view bytes) {
    if (at_ != nullptr && size_ <= room_ && bytes.size() <= room_ - size_) {
      std::memcpy(at_ + size_, bytes.data(), bytes.size());
    }
    size_ += bytes.size();
  }
  void put(char byte) {
    if (at_ != nullptr && size_ < room_) at_[size_] = byte;
    ++size_;
  }
  // Decimal digits, as write_json writes an unsigned number.
  void put_number(std::uint64_t number);
  std::size_t size() const { return size_; }
  // False once the counting pass met a string that is not UTF-8 (write_json's failure).
  bool valid() const { return valid_; }
  void mark_invalid() { valid_ = false; }
  bool counting() const { return at_ == nullptr; }

 private:
  char* at_ = nullptr;
  std::size_t room_ = 0;
  std::size_t size_ = 0;
  bool valid_ = true;
};

// `utf8` as a JSON string, escaped as append_json_string escapes it.
void put_json_string(JsonTextSink& sink, std::string_view utf8);

// The text that `write` puts: counted, then written into a string of that length;
// SERIALIZATION_ERROR when a string is not UTF-8 or when a writing pass put another length
// than its counting pass (nothing is written past the text), BACKGROUND_TASK_ERROR when
// `write` threw.
Result<std::string> json_text(const std::function<void(JsonTextSink&)>& write);
// The text of a record holding one large array: `head` (up to the array's "["), the `count`
// items that `item(sink, i)` puts, separated by commas, then `tail` (from the array's "]").
// The items are written in blocks of `per_block` on the CPUs the process may use, each
// block counted, then written in place in one string of the whole length. Fails as
// json_text does.
Result<std::string> json_text_with_array(std::size_t count, std::size_t per_block,
                                         const std::function<void(JsonTextSink&)>& head,
                                         const std::function<void(JsonTextSink&, std::size_t index)>& item,
                                         const std::function<void(JsonTextSink&)>& tail);

// Compact text with invalid UTF-8 replaced; for diagnostics only.
std::string dump_json_lossy(const OrderedJson& value);

struct JsonField {
  std::string_view key;
  bool required = true;
};

enum class ArrayForm { kRefused, kAllowed };

// Locates a record's fields in an object (any order, unknown keys skipped) or,
// when allowed, an array of exactly fields.size() values in field order.
// Result[i] is null only for an absent optional field.
Result<std::vector<const Json*>> record_fields(const Json& value, std::string_view record_name,
                                               std::span<const JsonField> fields,
                                               ArrayForm array_form = ArrayForm::kRefused);

// Exact-type reads of one field value; `key` names it in the diagnostic.
template <class T>
Result<T> json_get(const Json& value, std::string_view key);

template <>
Result<std::string> json_get<std::string>(const Json& value, std::string_view key);
template <>
Result<bool> json_get<bool>(const Json& value, std::string_view key);
template <>
Result<std::uint32_t> json_get<std::uint32_t>(const Json& value, std::string_view key);
template <>
Result<std::uint64_t> json_get<std::uint64_t>(const Json& value, std::string_view key);
template <>
Result<std::int64_t> json_get<std::int64_t>(const Json& value, std::string_view key);
template <>
Result<std::vector<std::string>> json_get<std::vector<std::string>>(const Json& value, std::string_view key);

// An optional field: absent (null pointer) or JSON null reads as nullopt.
template <class T>
Result<std::optional<T>> json_get_optional(const Json* value, std::string_view key) {
  if (value == nullptr || value->is_null()) return std::optional<T>{};
  auto inner = json_get<T>(*value, key);
  if (!inner) return fail(std::move(inner).error());
  return std::optional<T>(std::move(*inner));
}

// An absent value is written as null: the page always sees every key of a record.
inline OrderedJson optional_text_json(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}
inline OrderedJson optional_text_json(std::optional<std::string>&& text) {
  return text ? OrderedJson(std::move(*text)) : OrderedJson(nullptr);
}

// For records whose rules on repeated keys depend on where they stand: a repeated field of
// the record fails, a repeated key inside one of its map fields keeps its last value, and
// anything inside an unknown member is skipped. Read otherwise as strictly as
// parse_json_strict: one value, only whitespace around it, no byte-order mark or NUL,
// nesting bounded.
struct JsonKeepingLast {
  Json value;  // a repeated key holds its last value
  // Each repeat: the JSON pointer of its object ("" for the root) and the key.
  std::vector<std::pair<std::string, std::string>> repeated;
};
Result<JsonKeepingLast> parse_json_keeping_last(std::string_view text);
// SERIALIZATION_ERROR "duplicate field `key`" when the object at `pointer` repeated a key of `fields`.
Result<void> refuse_repeated_fields(const JsonKeepingLast& read, std::string_view pointer,
                                    std::span<const JsonField> fields);

// Describes a value's kind for diagnostics: "string", "integer", "floating point", ...
std::string json_kind(const Json& value);

}  // namespace kestrum
