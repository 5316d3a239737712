/*
 * Resolves the data and cache folders from environment lookups made through env, so a caller can
 * supply its own variables. The first folder that cannot be resolved ends the call with its error.
 */
#include "core/app_paths.h"

#include <cstdlib>

namespace kestrum {

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

Result<std::filesystem::path> xdg_home(const EnvLookup& env, std::string_view variable, std::string_view fallback) {
  // An empty or relative value counts as unset and falls through to HOME, which is not consulted
  // otherwise. With HOME=/home/a, the data folder becomes /home/a/.local/share.
  if (auto value = env(variable); value && !value->empty() && value->front() == '/') {
    return std::filesystem::path(*value);
  }
  auto home = env("HOME");
  if (!home || home->empty() || home->front() != '/') {
    return fail(setup_error(std::string(variable) + " is not set and HOME is not an absolute path"));
  }
  return std::filesystem::path(*home) / fallback;
}

}  // namespace

Result<AppPaths> resolve_app_paths(const EnvLookup& env) {
  auto data = KESTRUM_TRY(xdg_home(env, "XDG_DATA_HOME", ".local/share"));
  auto cache = KESTRUM_TRY(xdg_home(env, "XDG_CACHE_HOME", ".cache"));
  return AppPaths{.roaming_dir = data / kApplicationId, .local_dir = cache / kApplicationId};
}

}  // namespace kestrum
