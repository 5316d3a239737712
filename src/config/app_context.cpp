/*
 * Decides which URIs belong to the application's page and gathers the constant data the shell is
 * built from.
 */
#include "config/app_context.h"

namespace kestrum {

namespace {
constexpr std::uint8_t kDefaultIcon[] = {
#include "config/default_icon.inc"
};
// 32 x 32 pixels of 4 bytes make 4096; default_window_icon states the same size, so the two must
// change together.
static_assert(sizeof(kDefaultIcon) == 32 * 32 * 4);
}  // namespace

bool is_app_page_uri(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return false;
  const std::string_view rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest.front() == '/';
}

bool is_page_document_uri(std::string_view uri) {
  if (!is_app_page_uri(uri)) return false;
  std::string_view path = uri.substr(kPageOrigin.size());
  path = path.substr(0, path.find_first_of("?#"));
  for (const auto& window : kWindowSpecs) {
    const std::string_view page = window.page.substr(0, window.page.find_first_of("?#"));
    // For "/index.html?window=quick-drop" the cut path is "/index.html", 11 characters against 10
    // + 1. The size test comes first, so front() is never called on the empty path of a bare
    // origin, which is no document.
    if (path.size() == page.size() + 1 && path.front() == '/' && path.substr(1) == page) return true;
  }
  return false;
}

WindowIcon default_window_icon() { return {32, 32, kDefaultIcon}; }

AppContext build_app_context() {
  return {AppIdentity{}, kWindowSpecs, kContentSecurityPolicy, default_window_icon(), embedded_page_files()};
}

}  // namespace kestrum
