#include "config/app_context.h"

namespace kestrum {

namespace {
constexpr std::uint8_t kDefaultIcon[] = {
#include "config/default_icon.inc"
};
static_assert(sizeof(kDefaultIcon) == 32 * 32 * 4);
}  // namespace

bool is_app_page_uri(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return false;
  const std::string_view rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest.front() == '/';
}

WindowIcon default_window_icon() { return {32, 32, kDefaultIcon}; }

AppContext build_app_context() {
  return {AppIdentity{}, kWindowSpecs, kContentSecurityPolicy, default_window_icon(), embedded_page_files()};
}

}  // namespace kestrum
