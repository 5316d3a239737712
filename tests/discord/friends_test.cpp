#include "discord/friends.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

DiscordFriend make(std::string id, std::string display, DiscordPresence presence = DiscordPresence::kOnline,
                   bool favorite = false, std::string username = "") {
  DiscordFriend f;
  f.user = {std::move(id), username.empty() ? "user" : std::move(username), std::move(display), std::nullopt, false};
  f.presence = presence;
  f.is_favorite = favorite;
  return f;
}

std::vector<std::string> ids(const std::vector<DiscordFriend>& friends) {
  std::vector<std::string> out;
  for (const auto& f : friends) out.push_back(f.user.id);
  return out;
}

TEST(DiscordFriendsTest, SearchKeysDecomposeThenLowerCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ＡＤＡ", "ada"},                 // full-width letters fold to Latin
      {"Résumé", "re\u0301sume\u0301"},  // the marks stay, after their letters
      {"ΟΔΟΣ", "οδος"},                  // final sigma at the end of the word
      {"İ", "i\u0307"},                  // one character may become two
      {"ﬁle", "file"},                   // compatibility ligature
      {"", ""},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(normalize_search_text(text), key) << text;

  // ASCII text takes a shorter road to the same key the Unicode road gives.
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  EXPECT_EQ(normalize_search_text(ascii) + "e\u0301", normalize_search_text(ascii + "É"));
}

TEST(DiscordFriendsTest, FilterMatchesDisplayOrUserNameOnly) {
  const std::vector<DiscordFriend> friends = {make("1", "Résumé"), make("2", "Resume"),
                                              make("3", "Zed", DiscordPresence::kOnline, false, "ada_lovelace"),
                                              make("4", "Ada")};
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {"4", "2", "1", "3"}},
      {" \u3000\t", {"4", "2", "1", "3"}},  // only white space filters nothing
      {"  ADA ", {"4", "3"}},               // trimmed, upper case finds lower, user name counts
      {"ＡＤＡ", {"4", "3"}},               // full width finds Latin
      {"sum", {"2", "1"}},                  // no accent finds the accented name too
      {"résumé", {"1"}},                    // an accented query does not find the plain name
      {"resume", {"2"}},                    // the mark after "e" stays inside the accented key
      {"3", {}},                            // ids are not searched
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(ids(filter_and_sort_friends(friends, query)), expected) << query;
  }
}

TEST(DiscordFriendsTest, OrderIsFavouritesThenPresenceThenNameAndStable) {
  using P = DiscordPresence;
  const std::vector<DiscordFriend> friends = {
      make("unknown", "a", P::kUnknown),
      make("idle", "z", P::kIdle),
      make("online", "m", P::kOnline),
      make("fav-offline", "q", P::kOffline, true),
      make("dnd", "a", P::kDoNotDisturb),
      make("same-1", "Ann", P::kOffline),
      make("same-2", "ANN", P::kOffline),
      make("prefix", "An", P::kOffline),
      make("fav-online", "zz", P::kOnline, true),
  };
  EXPECT_EQ(ids(filter_and_sort_friends(friends, "")),
            (std::vector<std::string>{"fav-online", "fav-offline", "online", "idle", "dnd", "prefix", "same-1",
                                      "same-2", "unknown"}));
  EXPECT_TRUE(compare_friends(make("f", "z", P::kOffline, true), make("o", "a", P::kOnline)));
  EXPECT_FALSE(compare_friends(make("a", "Ann"), make("b", "ann")));
  EXPECT_FALSE(compare_friends(make("b", "ann"), make("a", "Ann")));
}

TEST(DiscordFriendsTest, FavouritesAndLookupCompareIdTexts) {
  std::vector<DiscordFriend> friends = {make("7", "A", DiscordPresence::kOnline, true), make("12", "B"),
                                        make("12", "C")};
  apply_favorites(friends, {"12", "007"});
  EXPECT_FALSE(friends[0].is_favorite);  // the bridge's value is replaced
  EXPECT_TRUE(friends[1].is_favorite);

  EXPECT_EQ(find_friend_by_id(friends, "12")->user.display_name, "B");
  EXPECT_EQ(find_friend_by_id(friends, "007"), std::nullopt);
  EXPECT_EQ(find_friend_by_id(friends, "0123"), std::nullopt);
  EXPECT_EQ(find_friend_by_id({}, "7"), std::nullopt);
}

}  // namespace
}  // namespace kestrum
