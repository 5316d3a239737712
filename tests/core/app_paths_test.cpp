/*
 * Checks how the data and cache folders are derived from environment values, and when that
 * derivation fails. The tests pass a lookup over a fixed map, so the machine's real environment
 * has no influence.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/app_paths.h"
#include "core/error_catalogue.h"

namespace kestrum {
namespace {

// The map is moved into the lambda, so the lookup stays usable after the argument is gone.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AppPathsTest, XdgFoldersWinAndRelativeOrEmptyValuesAreIgnored) {
  // An unusable XDG value falls back to the folder under HOME for that entry, without an error.
  // When both XDG values are absolute, HOME is not needed, as the last case shows.
  struct Case {
    std::map<std::string, std::string> env;
    const char* roaming;
    const char* local;
  } cases[] = {
      {{{"HOME", "/home/ada"}}, "/home/ada/.local/share/com.ombrail.kestrum", "/home/ada/.cache/com.ombrail.kestrum"},
      {{{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CACHE_HOME", "/cache"}},
       "/data/com.ombrail.kestrum",
       "/cache/com.ombrail.kestrum"},
      {{{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "relative"}, {"XDG_CACHE_HOME", ""}},
       "/home/ada/.local/share/com.ombrail.kestrum",
       "/home/ada/.cache/com.ombrail.kestrum"},
      {{{"XDG_DATA_HOME", "/data"}, {"XDG_CACHE_HOME", "/cache"}}, "/data/com.ombrail.kestrum",
       "/cache/com.ombrail.kestrum"},
  };
  for (const auto& c : cases) {
    auto paths = resolve_app_paths(env_of(c.env));
    ASSERT_TRUE(paths.has_value()) << c.roaming;
    EXPECT_EQ(paths->roaming_dir, c.roaming);
    EXPECT_EQ(paths->local_dir, c.local);
  }
  auto paths = resolve_app_paths(env_of({{"HOME", "/h"}})).value();
  EXPECT_EQ(paths.database_file(), "/h/.local/share/com.ombrail.kestrum/kestrum.sqlite3");
  EXPECT_EQ(paths.drafts_dir(), "/h/.cache/com.ombrail.kestrum/drafts");
}

TEST(AppPathsTest, NoHomeIsASetupError) {
  // The third case has a valid data folder but still fails, because the cache folder has neither
  // its own value nor a HOME to fall back on. A relative HOME counts as none.
  for (const auto& env : {std::map<std::string, std::string>{}, {{"HOME", "relative"}}, {{"XDG_DATA_HOME", "/d"}}}) {
    auto paths = resolve_app_paths(env_of(env));
    ASSERT_FALSE(paths.has_value());
    EXPECT_EQ(paths.error().code(), errors::kSetupError);
    EXPECT_FALSE(paths.error().recoverable());
  }
}

}  // namespace
}  // namespace kestrum
