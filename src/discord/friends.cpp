#include "discord/friends.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "core/unicode.h"

namespace kestrum {

std::string normalize_search_text(std::string_view text) {
  // ASCII text has no decomposition, and its full lower case is the ASCII one: the same
  // key without a trip through UTF-16 (most names are ASCII).
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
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

namespace {

// What the order looks at, with the display name's search key made once: a sort compares
// each friend many times, and normalising dominates a comparison.
struct SortKey {
  bool favorite;
  DiscordPresence presence;
  std::string name_key;
};

SortKey sort_key(const DiscordFriend& friend_, std::string name_key) {
  return {friend_.is_favorite, friend_.presence, std::move(name_key)};
}

bool goes_before(const SortKey& a, const SortKey& b) {
  if (a.favorite != b.favorite) return a.favorite;
  if (a.presence != b.presence) return a.presence < b.presence;
  // std::string compares as unsigned bytes through char_traits<char>::compare (memcmp).
  return a.name_key < b.name_key;
}

}  // namespace

bool compare_friends(const DiscordFriend& a, const DiscordFriend& b) {
  return goes_before(sort_key(a, normalize_search_text(a.user.display_name)),
                     sort_key(b, normalize_search_text(b.user.display_name)));
}

void apply_favorites(std::vector<DiscordFriend>& friends, const std::unordered_set<std::string>& favorites) {
  for (auto& friend_ : friends) friend_.is_favorite = favorites.contains(friend_.user.id);
}

std::vector<DiscordFriend> filter_and_sort_friends(std::vector<DiscordFriend> friends, std::string_view query) {
  const std::string key = normalize_search_text(trim_unicode_white_space(query));
  struct Kept {
    SortKey key;
    std::size_t index;
  };
  std::vector<Kept> kept;
  kept.reserve(friends.size());
  for (std::size_t i = 0; i < friends.size(); ++i) {
    std::string name_key = normalize_search_text(friends[i].user.display_name);
    if (!key.empty() && name_key.find(key) == std::string::npos &&
        normalize_search_text(friends[i].user.username).find(key) == std::string::npos) {
      continue;
    }
    kept.push_back({sort_key(friends[i], std::move(name_key)), i});
  }
  // Stable: friends equal on all three keep the bridge's order.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return goes_before(a.key, b.key); });
  std::vector<DiscordFriend> out;
  out.reserve(kept.size());
  for (const Kept& k : kept) out.push_back(std::move(friends[k.index]));
  return out;
}

std::optional<DiscordFriend> find_friend_by_id(std::vector<DiscordFriend> friends, std::string_view id) {
  auto it = std::find_if(friends.begin(), friends.end(), [&](const DiscordFriend& f) { return f.user.id == id; });
  if (it == friends.end()) return std::nullopt;
  return std::move(*it);
}

}  // namespace kestrum
