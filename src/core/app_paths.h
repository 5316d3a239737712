// Where the application keeps its data: the database in the roaming folder, the
// drafts working folder in the local one (XDG data and cache homes on Linux).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kestrum {

inline constexpr std::string_view kApplicationId = "com.ombrail.kestrum";

struct AppPaths {
  std::filesystem::path roaming_dir;  // $XDG_DATA_HOME/com.ombrail.kestrum
  std::filesystem::path local_dir;    // $XDG_CACHE_HOME/com.ombrail.kestrum
  std::filesystem::path database_file() const { return roaming_dir / "kestrum.sqlite3"; }
  std::filesystem::path drafts_dir() const { return local_dir / "drafts"; }
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the process environment.
std::optional<std::string> process_env(std::string_view name);

// A relative XDG value is ignored, as the XDG rules say; without HOME the folders
// cannot be resolved (SETUP_ERROR). Nothing is created here.
Result<AppPaths> resolve_app_paths(const EnvLookup& env = process_env);

}  // namespace kestrum
