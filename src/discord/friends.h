// The friends list as the page sees it: search keys, the filter, and the order
// (favourites, then presence, then display name).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "discord/records.h"

namespace kestrum {

// Compatibility decomposition (NFKD), then full lower-casing. Combining marks stay,
// so "resum" finds "Résumé" while "résumé" does not find "Resume".
std::string normalize_search_text(std::string_view text);

// True when `a` goes before `b`: a favourite first, then the lower presence rank, then
// the display names' search keys byte by byte (a prefix first).
bool compare_friends(const DiscordFriend& a, const DiscordFriend& b);

// Marks each friend whose user id (byte for byte) is in `favorites`.
void apply_favorites(std::vector<DiscordFriend>& friends, const std::unordered_set<std::string>& favorites);

// The friends whose display name, or else user name, holds the query's search key (the
// query trimmed of White_Space first; an empty query keeps all), stably sorted.
std::vector<DiscordFriend> filter_and_sort_friends(std::vector<DiscordFriend> friends, std::string_view query);

// The first friend whose user id equals `id` byte for byte ("007" does not find "7").
std::optional<DiscordFriend> find_friend_by_id(std::vector<DiscordFriend> friends, std::string_view id);

}  // namespace kestrum
