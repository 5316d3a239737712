// Token texts whose bytes are zeroed before their memory is released.
#pragma once

#include <string>
#include <string_view>

namespace kestrum::discord_bridge {

// Overwrites every byte the string owns (its whole capacity) with zero, then empties it.
void wipe(std::string& text) noexcept;

// A move-only text that wipes itself when replaced or destroyed.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string&& text) noexcept : text_(std::move(text)) {}
  explicit SecretText(std::string_view text) : text_(text) {}
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe(text_);
      text_ = std::move(other.text_);
      wipe(other.text_);
    }
    return *this;
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(text_); }

  std::string_view view() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }
  void clear() noexcept { wipe(text_); }

 private:
  std::string text_;
};

}  // namespace kestrum::discord_bridge
