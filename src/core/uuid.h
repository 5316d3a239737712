// Random version-4 UUIDs, lower-case hyphenated.
#pragma once

#include <string>
#include <string_view>

namespace kestrum {

std::string new_uuid_v4();
bool is_uuid_text(std::string_view text);

}  // namespace kestrum
