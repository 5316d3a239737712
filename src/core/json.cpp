/*
 * Parses JSON text strictly into a tree, reads typed fields out of it and writes JSON text.
 * Reading checks the raw text, then turns the library's parser events into a tree whose objects
 * remember their repeated keys; record_fields() and json_get() take checked values from it.
 * json_text() and json_text_with_array() run their callbacks once to count bytes and, if that
 * succeeds, again to fill a buffer of exactly that size. Such a callback must therefore put the
 * same bytes both times, and must bear running beside the callbacks of other parts.
 */
#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "core/parallel_indices.h"
#include "core/unicode.h"

namespace kestrum {
namespace {

// Builds the value like nlohmann's own DOM parser, bounds the nesting depth, and marks a
// key that stands twice in one object (the later value replaces the earlier one).
class StrictSax {
 public:
  explicit StrictSax(Json& root) : root_(root) {}

  // add() returns the address of the placed value, which converts to true and tells the parser to
  // go on; refuse() returns false and stops it.
  bool null() { return add(nullptr); }
  bool boolean(bool v) { return add(v); }
  bool number_integer(Json::number_integer_t v) { return add(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return add(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return add(v); }
  // The parser lets the handler move its string buffer away, which saves a copy.
  bool string(Json::string_t& v) { return add(std::move(v)); }
  bool binary(Json::binary_t&) { return refuse("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  // For {"a":1,"a":2} the second a finds its slot taken: the key is recorded, the 1 is dropped and
  // member_ points at the same slot, ready for the 2. Repeats noted inside a dropped value vanish
  // with it.
  bool key(Json::string_t& k) {
    auto& object = stack_.back()->get_ref<Json::object_t&>();
    auto [slot, inserted] = object.try_emplace(k);
    if (!inserted) {
      object.repeated_keys.insert(k);
      slot->second = nullptr;
    }
    member_ = &slot->second;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) { return refuse(ex.what()); }

  const std::string& error() const { return error_; }

 private:
  // Places a value where the parser stands: the root, the member just named, or the end
  // of the array being read.
  Json* add(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      // Growing may move the array's elements, but an array grows only while it is on top of the
      // stack, when no entry of the stack points at one of its elements.
      parent.get_ref<Json::array_t&>().push_back(std::move(value));
      return &parent.get_ref<Json::array_t&>().back();
    }
    *member_ = std::move(value);
    return member_;
  }

  bool open(Json::value_t kind) {
    // Counts the containers already open, so exactly kMaxJsonDepth nested ones are accepted and
    // the next is refused. This also bounds the recursion of collect_repeats() on a parsed tree.
    if (stack_.size() >= kMaxJsonDepth) return refuse(fmt::format("nesting deeper than {} levels", kMaxJsonDepth));
    // add() runs before the push, so the empty container is placed in its parent first and only
    // then becomes the parent of what follows.
    stack_.push_back(add(Json(kind)));
    return true;
  }

  bool refuse(std::string reason) {
    error_ = std::move(reason);
    return false;
  }

  Json& root_;
  // The containers now open, outermost first, as pointers into the tree under root_; empty before
  // the root value and again after a root container ends.
  std::vector<Json*> stack_;
  // Holds from key() to the value that follows. In {"a":{"b":1},"c":2} it moves on to b inside the
  // inner object, and key() sets it again for c before the 2 arrives.
  Json* member_ = nullptr;
  std::string error_;
};

// JSON allows only these four around a value; the library would also skip a leading
// byte-order mark and stop reading at a NUL byte.
bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One value with only whitespace after it, fed to `sax`; its diagnostic on failure.
template <class Sax>
Result<void> run_sax(std::string_view text, Sax& sax) {
  bool ok = false;
  try {
    // The last two arguments refuse anything but whitespace after the value, and refuse comments.
    ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    return fail(serialization_error(ex.what()));
  }
  if (!ok) return fail(serialization_error(sax.error().empty() ? "invalid JSON" : sax.error()));
  return {};
}

// Escapes a key for use in a JSON pointer, where a slash separates levels: a/b~c becomes a~1b~0c.
// Going character by character keeps the tilde of a new ~1 from being escaped again.
std::string pointer_token(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Every key the reader marked as repeated, with the JSON pointer of its object.
void collect_repeats(const Json& value, const std::string& pointer,
                     std::vector<std::pair<std::string, std::string>>& out) {
  // Each level adds a slash and its key or index to the pointer passed in, so a repeat in the
  // first element of an array under a is listed with /a/0 at the end of its pointer.
  if (value.is_object()) {
    const auto& object = value.get_ref<const Json::object_t&>();
    for (const auto& key : object.repeated_keys) out.emplace_back(pointer, key);
    for (const auto& [key, member] : object) collect_repeats(member, pointer + "/" + pointer_token(key), out);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) collect_repeats(value[i], pointer + "/" + std::to_string(i), out);
  }
}

AppError type_error(const Json& value, std::string_view key, std::string_view expected) {
  return serialization_error(fmt::format("invalid type: {} at `{}`, expected {}", json_kind(value), key, expected));
}

}  // namespace

// Refuses a NUL anywhere, even inside a string, where JSON wants it escaped. For the byte-order
// mark, testing 0xEF is enough: it is the mark's first byte in UTF-8, and no JSON value starts
// with it. Empty text passes here and fails in the parser.
Result<void> check_json_text(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    return fail(serialization_error(fmt::format("a NUL byte at offset {} is not JSON", nul)));
  }
  const auto first = std::find_if_not(text.begin(), text.end(), is_json_whitespace);
  if (first != text.end() && static_cast<unsigned char>(*first) == 0xEF) {
    return fail(serialization_error("a byte-order mark is not JSON"));
  }
  return {};
}

Result<Json> parse_json_strict(std::string_view text) {
  KESTRUM_TRY(check_json_text(text));
  Json root;
  StrictSax sax(root);
  KESTRUM_TRY(run_sax(text, sax));
  return root;
}

// The strict parser already keeps the last value of a repeated key; the walk afterwards only
// gathers which keys were repeated and where, leaving it to the caller whether that matters.
Result<JsonKeepingLast> parse_json_keeping_last(std::string_view text) {
  JsonKeepingLast read;
  read.value = KESTRUM_TRY(parse_json_strict(text));
  collect_repeats(read.value, "", read.repeated);
  return read;
}

Result<void> refuse_repeated_fields(const JsonKeepingLast& read, std::string_view pointer,
                                    std::span<const JsonField> fields) {
  for (const auto& [where, key] : read.repeated) {
    // Pointers are compared whole, so a repeat inside a nested object does not count against the
    // object around it. A repeated key that is not among the fields is tolerated.
    if (where != pointer) continue;
    for (const auto& field : fields) {
      if (field.key == key) return fail(serialization_error(fmt::format("duplicate field `{}`", key)));
    }
  }
  return {};
}

Result<std::string> write_json(const OrderedJson& value) {
  try {
    // The strict handler throws on a string that is not UTF-8, which becomes the error below. An
    // indent of -1 keeps the text on one line.
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const std::exception& ex) {
    return fail(serialization_error(ex.what()));
  }
}

namespace {

// One escaping for every writer: runs of bytes kept as they are and escapes, in order,
// through `put`.
template <class Put>
void escape_json_string(std::string_view utf8, Put&& put) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t plain = 0;  // start of the run of bytes copied as they are
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters. As it is, they stay in the plain run and multi-byte characters are
    // kept whole.
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    // For a"b the quote at index 1 first sends out the a, then its escape, and the next run starts
    // at 2; the b goes out after the loop. A run may be empty.
    put(utf8.substr(plain, i - plain));
    plain = i + 1;
    switch (byte) {
      case '"':
        put("\\\"");
        break;
      case '\\':
        put("\\\\");
        break;
      case '\b':
        put("\\b");
        break;
      case '\f':
        put("\\f");
        break;
      case '\n':
        put("\\n");
        break;
      case '\r':
        put("\\r");
        break;
      case '\t':
        put("\\t");
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
        put(std::string_view(escape, sizeof escape));
      }
    }
  }
  put(utf8.substr(plain));
}

}  // namespace

// Appends without checking for UTF-8, unlike put_json_string().
void append_json_string(std::string& out, std::string_view utf8) {
  out += '"';
  escape_json_string(utf8, [&out](std::string_view bytes) { out += bytes; });
  out += '"';
}

void JsonTextSink::put_number(std::uint64_t number) {
  // The largest 64-bit number, 18446744073709551615, has 20 digits, so to_chars cannot run out of
  // room and its error code need not be looked at.
  char digits[20];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
  put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void put_json_string(JsonTextSink& sink, std::string_view utf8) {
  // Checked in the counting pass only, as json_text_in_parts() starts no filling pass once a part
  // is marked invalid.
  if (sink.counting() && !is_valid_utf8(utf8)) sink.mark_invalid();
  sink.put('"');
  escape_json_string(utf8, [&sink](std::string_view bytes) { sink.put(bytes); });
  sink.put('"');
}

namespace {

// What a part's writer (or the start of a thread for it) threw, as the failure of the task
// it ran in.
AppError thrown_error(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& ex) {
    return background_task_error(ex.what());
  } catch (...) {
    return background_task_error("a text writer threw an unknown exception");
  }
}

// The text that `write(sink, part)` puts for the parts 0..parts-1, in that order: each part
// counted, then written in place, the parts on the CPUs the process may use.
Result<std::string> json_text_in_parts(std::size_t parts,
                                       const std::function<void(JsonTextSink&, std::size_t part)>& write) {
  // Each part counts in a sink of its own, so parts running at the same time share no counter.
  std::vector<JsonTextSink> counted(parts);
  try {
    run_indices_in_parallel(parts, [&](std::size_t part) {
      write(counted[part], part);
      return true;
    });
  } catch (...) {
    return fail(thrown_error(std::current_exception()));
  }
  // Running sums of the sizes: parts of 3, 5 and 2 bytes give 0, 3, 8 and 10. Part 1 then fills
  // bytes 3 to 7, and the last entry is the length of the whole text.
  std::vector<std::size_t> offsets(parts + 1, 0);
  for (std::size_t part = 0; part < parts; ++part) {
    if (!counted[part].valid()) return fail(serialization_error("a string to write is not UTF-8"));
    offsets[part + 1] = offsets[part] + counted[part].size();
  }
  const auto room = [&](std::size_t part) { return offsets[part + 1] - offsets[part]; };
  // The operation given to resize_and_overwrite must not throw: what is thrown inside it is
  // kept, and the error made after it. Each part writes only into its own counted room; a
  // part that puts another length (a writer that does not repeat itself) leaves the text
  // unfinished, and the text is then given up.
  std::exception_ptr thrown;
  // Kept outside the operation because the lengths are compared once more after it, to name the
  // part that differs.
  std::vector<std::size_t> wrote(parts, 0);
  std::string text;
  // Made without setting its bytes: the parts write every one of them.
  text.resize_and_overwrite(offsets.back(), [&](char* at, std::size_t) noexcept {
    try {
      run_indices_in_parallel(parts, [&](std::size_t part) {
        JsonTextSink sink(at + offsets[part], room(part));
        write(sink, part);
        wrote[part] = sink.size();
        return true;
      });
    } catch (...) {
      thrown = std::current_exception();
      // Every character up to the returned length must have been set. After a failure some may not
      // be, so zero is returned and the string ends up empty.
      return std::size_t{0};
    }
    for (std::size_t part = 0; part < parts; ++part) {
      if (wrote[part] != room(part)) return std::size_t{0};
    }
    return offsets.back();
  });
  if (thrown) return fail(thrown_error(thrown));
  for (std::size_t part = 0; part < parts; ++part) {
    if (wrote[part] != room(part)) {
      return fail(serialization_error(
          fmt::format("part {} of a text put {} bytes where {} were counted", part, wrote[part], room(part))));
    }
  }
  return text;
}

}  // namespace

Result<std::string> json_text(const std::function<void(JsonTextSink&)>& write) {
  return json_text_in_parts(1, [&write](JsonTextSink& sink, std::size_t) { write(sink); });
}

Result<std::string> json_text_with_array(std::size_t count, std::size_t per_block,
                                         const std::function<void(JsonTextSink&)>& head,
                                         const std::function<void(JsonTextSink&, std::size_t index)>& item,
                                         const std::function<void(JsonTextSink&)>& tail) {
  // Rounds up: 10 items in blocks of 4 make 3 blocks (items 0-3, 4-7 and 8-9), with the head as
  // part 0 and the tail as part 4. No items make no blocks, leaving head and tail. per_block must
  // not be zero. Only commas are added here, so the brackets have to come from head and tail.
  const std::size_t blocks = (count + per_block - 1) / per_block;
  return json_text_in_parts(blocks + 2, [&](JsonTextSink& sink, std::size_t part) {
    if (part == 0) {
      head(sink);
    } else if (part <= blocks) {
      const std::size_t first = (part - 1) * per_block;
      const std::size_t end = std::min(count, first + per_block);
      for (std::size_t i = first; i < end; ++i) {
        // The comma goes before each item except the first of the whole array, so a block starting
        // at item 4 puts its own and needs to know nothing of the block before it.
        if (i > 0) sink.put(',');
        item(sink, i);
      }
    } else {
      tail(sink);
    }
  });
}

// Bytes that are not UTF-8 come out as the replacement character U+FFFD, where write_json() would
// fail.
std::string dump_json_lossy(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Wording for error messages. Integers show their value, while the other kinds are only named, so
// the content of a string does not get into the message.
std::string json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::string:
      return "string";
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return "floating point";
    case Json::value_t::object:
      return "map";
    case Json::value_t::array:
      return "sequence";
    default:
      return "value";
  }
}

// Answers one pointer per entry of fields, in that order, null for an optional field that is
// missing. The pointers lead into value, which must outlive them.
Result<std::vector<const Json*>> record_fields(const Json& value, std::string_view record_name,
                                               std::span<const JsonField> fields, ArrayForm array_form) {
  std::vector<const Json*> found(fields.size(), nullptr);
  if (value.is_array() && array_form == ArrayForm::kAllowed) {
    // In the array form position stands for the name, so even optional fields must be there: for
    // three fields, two elements are refused.
    if (value.size() != fields.size()) {
      return fail(serialization_error(fmt::format("invalid length {}, expected struct {} with {} elements",
                                                  value.size(), record_name, fields.size())));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) found[i] = &value[i];
    return found;
  }
  if (!value.is_object()) {
    return fail(
        serialization_error(fmt::format("invalid type: {}, expected struct {}", json_kind(value), record_name)));
  }
  const auto& repeated = value.get_ref<const Json::object_t&>().repeated_keys;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Tested before the lookup, which would quietly give the last of the repeated values. Keys not
    // listed in fields are ignored, repeated or not.
    if (repeated.contains(fields[i].key)) {
      return fail(serialization_error(fmt::format("duplicate field `{}`", fields[i].key)));
    }
    auto it = value.find(fields[i].key);
    if (it != value.end()) {
      found[i] = &*it;
    } else if (fields[i].required) {
      return fail(serialization_error(fmt::format("missing field `{}`", fields[i].key)));
    }
  }
  return found;
}

// In these readers value is already the member itself; key only names it in the error. Nothing is
// converted: the number 5 is no string.
template <>
Result<std::string> json_get<std::string>(const Json& value, std::string_view key) {
  if (!value.is_string()) return fail(type_error(value, key, "a string"));
  return value.get<std::string>();
}

template <>
Result<bool> json_get<bool>(const Json& value, std::string_view key) {
  if (!value.is_boolean()) return fail(type_error(value, key, "a boolean"));
  return value.get<bool>();
}

template <>
Result<std::uint64_t> json_get<std::uint64_t>(const Json& value, std::string_view key) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // The parser stores 7 as unsigned, but a value built from a signed integer has the signed kind,
  // so that is accepted too unless negative. A 1.0 is floating point and is refused.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return fail(type_error(value, key, "an unsigned integer"));
}

template <>
Result<std::uint32_t> json_get<std::uint32_t>(const Json& value, std::string_view key) {
  auto wide = json_get<std::uint64_t>(value, key);
  // The error is made anew so that it names u32 as the expected type. A number that fits 64 bits
  // but not 32, such as 4294967296, gets the range message below instead.
  if (!wide) return fail(type_error(value, key, "u32"));
  if (*wide > std::numeric_limits<std::uint32_t>::max()) {
    return fail(serialization_error(fmt::format("invalid value: integer `{}` at `{}`, expected u32", *wide, key)));
  }
  return static_cast<std::uint32_t>(*wide);
}

template <>
Result<std::int64_t> json_get<std::int64_t>(const Json& value, std::string_view key) {
  // Must come first, as is_number_integer() is true for unsigned values as well, and reading
  // 9223372036854775808 as signed would turn it negative.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(serialization_error(fmt::format("invalid value: integer `{}` at `{}`, expected i64", v, key)));
    }
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return fail(type_error(value, key, "i64"));
}

// One item that is not a string fails the whole list, and the error names the list's key, not the
// item's position.
template <>
Result<std::vector<std::string>> json_get<std::vector<std::string>>(const Json& value, std::string_view key) {
  if (!value.is_array()) return fail(type_error(value, key, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto text = json_get<std::string>(item, key);
    if (!text) return fail(std::move(text).error());
    out.push_back(std::move(*text));
  }
  return out;
}

}  // namespace kestrum
