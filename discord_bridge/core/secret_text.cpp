#include "core/secret_text.h"

#include <string.h>

namespace kestrum::discord_bridge {

void wipe(std::string& text) noexcept {
  // Growing to the capacity never reallocates, and makes the bytes past the
  // current end (left over from longer contents) ours to overwrite as well.
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace kestrum::discord_bridge
