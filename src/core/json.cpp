#include "core/json.h"

#include <limits>
#include <set>

#include <fmt/format.h>

namespace kestrum {
namespace {

// Builds the DOM like nlohmann's own parser, and refuses a key seen twice in one object.
class StrictSax {
 public:
  explicit StrictSax(Json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    keys_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(Json::string_t& k) {
    if (!keys_.back().insert(k).second) {
      error_ = fmt::format("duplicate field `{}`", k);
      return false;
    }
    return dom_.key(k);
  }
  bool end_object() {
    keys_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return dom_.start_array(n); }
  bool end_array() { return dom_.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<std::set<std::string>> keys_;
  std::string error_;
};

constexpr std::size_t kMaxKeepingLastDepth = 128;

// Builds the DOM like nlohmann's own parser (a repeated key overwrites) and notes where
// each repeat stood, tracking the JSON pointer of every open object or array.
class KeepLastSax {
 public:
  KeepLastSax(Json& root, std::vector<std::pair<std::string, std::string>>& repeated)
      : dom_(root, false), repeated_(repeated) {}

  bool null() { return scalar(dom_.null()); }
  bool boolean(bool v) { return scalar(dom_.boolean(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(dom_.number_integer(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(dom_.number_unsigned(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return scalar(dom_.number_float(v, s)); }
  bool string(Json::string_t& v) { return scalar(dom_.string(v)); }
  bool binary(Json::binary_t& v) { return scalar(dom_.binary(v)); }
  bool start_object(std::size_t n) { return open(false) && dom_.start_object(n); }
  bool key(Json::string_t& k) {
    Frame& frame = frames_.back();
    if (!frame.keys.insert(k).second) repeated_.emplace_back(frame.pointer, k);
    frame.last_key = k;
    return dom_.key(k);
  }
  bool end_object() { return close(dom_.end_object()); }
  bool start_array(std::size_t n) { return open(true) && dom_.start_array(n); }
  bool end_array() { return close(dom_.end_array()); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    std::string pointer;
    bool is_array = false;
    std::size_t index = 0;
    std::string last_key;
    std::set<std::string> keys;
  };

  static std::string escape(std::string_view key) {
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

  bool open(bool is_array) {
    if (frames_.size() >= kMaxKeepingLastDepth) {
      error_ = fmt::format("nesting deeper than {}", kMaxKeepingLastDepth);
      return false;
    }
    std::string pointer;
    if (!frames_.empty()) {
      const Frame& parent = frames_.back();
      pointer = parent.pointer + "/" + (parent.is_array ? std::to_string(parent.index) : escape(parent.last_key));
    }
    frames_.push_back(Frame{std::move(pointer), is_array, 0, {}, {}});
    return true;
  }
  bool close(bool ok) {
    frames_.pop_back();
    return scalar(ok);
  }
  // A value ended: the next one in an array has the next index.
  bool scalar(bool ok) {
    if (!frames_.empty() && frames_.back().is_array) ++frames_.back().index;
    return ok;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<std::pair<std::string, std::string>>& repeated_;
  std::vector<Frame> frames_;
  std::string error_;
};

// One value with only whitespace after it, fed to `sax`; its diagnostic on failure.
template <class Sax>
Result<void> run_sax(std::string_view text, Sax& sax) {
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    return fail(serialization_error(ex.what()));
  }
  if (!ok) return fail(serialization_error(sax.error().empty() ? "invalid JSON" : sax.error()));
  return {};
}

AppError type_error(const Json& value, std::string_view key, std::string_view expected) {
  return serialization_error(fmt::format("invalid type: {} at `{}`, expected {}", json_kind(value), key, expected));
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
  Json root;
  StrictSax sax(root);
  KESTRUM_TRY(run_sax(text, sax));
  return root;
}

Result<JsonKeepingLast> parse_json_keeping_last(std::string_view text) {
  // The JSON library skips a byte-order mark and stops at a NUL; neither may stand in the text.
  if (text.starts_with("\xEF\xBB\xBF")) return fail(serialization_error("byte-order mark before the value"));
  if (text.find('\0') != std::string_view::npos) return fail(serialization_error("NUL byte in the text"));
  JsonKeepingLast read;
  KeepLastSax sax(read.value, read.repeated);
  KESTRUM_TRY(run_sax(text, sax));
  return read;
}

Result<void> refuse_repeated_fields(const JsonKeepingLast& read, std::string_view pointer,
                                    std::span<const JsonField> fields) {
  for (const auto& [where, key] : read.repeated) {
    if (where != pointer) continue;
    for (const auto& field : fields) {
      if (field.key == key) return fail(serialization_error(fmt::format("duplicate field `{}`", key)));
    }
  }
  return {};
}

Result<std::string> write_json(const OrderedJson& value) {
  try {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const std::exception& ex) {
    return fail(serialization_error(ex.what()));
  }
}

std::string dump_json_lossy(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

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

Result<std::vector<const Json*>> record_fields(const Json& value, std::string_view record_name,
                                               std::span<const JsonField> fields, ArrayForm array_form) {
  std::vector<const Json*> found(fields.size(), nullptr);
  if (value.is_array() && array_form == ArrayForm::kAllowed) {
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
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto it = value.find(fields[i].key);
    if (it != value.end()) {
      found[i] = &*it;
    } else if (fields[i].required) {
      return fail(serialization_error(fmt::format("missing field `{}`", fields[i].key)));
    }
  }
  return found;
}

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
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return fail(type_error(value, key, "an unsigned integer"));
}

template <>
Result<std::uint32_t> json_get<std::uint32_t>(const Json& value, std::string_view key) {
  auto wide = json_get<std::uint64_t>(value, key);
  if (!wide) return fail(type_error(value, key, "u32"));
  if (*wide > std::numeric_limits<std::uint32_t>::max()) {
    return fail(serialization_error(fmt::format("invalid value: integer `{}` at `{}`, expected u32", *wide, key)));
  }
  return static_cast<std::uint32_t>(*wide);
}

template <>
Result<std::int64_t> json_get<std::int64_t>(const Json& value, std::string_view key) {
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
