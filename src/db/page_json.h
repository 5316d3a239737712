// What the page forms of stored records share.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/json.h"

namespace kestrum {

// An absent value is written as null: the page always sees every key.
inline OrderedJson optional_text_json(std::optional<std::string>&& text) {
  return text ? OrderedJson(std::move(*text)) : OrderedJson(nullptr);
}

}  // namespace kestrum
