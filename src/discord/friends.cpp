#include "discord/friends.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "core/unicode.h"

namespace kestrum {

std::string normalize_search_text(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfkd->normalize(source, status) : source;
  if (U_FAILURE(status)) decomposed = source;
  // The root locale: full mappings (one character may become several, final sigma in
  // context) without any language's special cases.
  decomposed.toLower(icu::Locale::getRoot());
  std::string out;
  decomposed.toUTF8String(out);
  return out;
}

bool compare_friends(const DiscordFriend& a, const DiscordFriend& b) {
  if (a.is_favorite != b.is_favorite) return a.is_favorite;
  if (a.presence != b.presence) return a.presence < b.presence;
  // std::string compares as unsigned bytes through char_traits<char>::compare (memcmp).
  return normalize_search_text(a.user.display_name) < normalize_search_text(b.user.display_name);
}

void apply_favorites(std::vector<DiscordFriend>& friends, const std::unordered_set<std::string>& favorites) {
  for (auto& friend_ : friends) friend_.is_favorite = favorites.contains(friend_.user.id);
}

std::vector<DiscordFriend> filter_and_sort_friends(std::vector<DiscordFriend> friends, std::string_view query) {
  const std::string key = normalize_search_text(trim_unicode_white_space(query));
  if (!key.empty()) {
    std::erase_if(friends, [&](const DiscordFriend& friend_) {
      return normalize_search_text(friend_.user.display_name).find(key) == std::string::npos &&
             normalize_search_text(friend_.user.username).find(key) == std::string::npos;
    });
  }
  if (friends.size() >= 2) std::stable_sort(friends.begin(), friends.end(), compare_friends);
  return friends;
}

std::optional<DiscordFriend> find_friend_by_id(std::vector<DiscordFriend> friends, std::string_view id) {
  auto it = std::find_if(friends.begin(), friends.end(), [&](const DiscordFriend& f) { return f.user.id == id; });
  if (it == friends.end()) return std::nullopt;
  return std::move(*it);
}

}  // namespace kestrum
