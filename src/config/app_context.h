// The fixed description of the application that the shell is built from: identity,
// the two windows, the content security policy, the default icon and the page files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "config/page_files.h"

namespace kestrum {

struct AppIdentity {
  std::string_view product_name = "Kestrum";
  std::string_view version = "0.1.0";
  std::string_view identifier = "com.ombrail.kestrum";
  std::string_view package_name = "kestrum";
  std::string_view authors = "Ombrail";
  std::string_view description = "Fast, local-first sharing for developers";
};

struct WindowSpec {
  std::string_view label;
  std::string_view page;  // path of the application's own page, with query
  std::string_view title;
  double width;
  double height;
  double min_width;
  double min_height;
  bool visible;
  bool always_on_top;
  bool skip_taskbar;
  // The rest is the same for both windows: undecorated, centred, resizable, focused on
  // creation, files may be dropped on the page, not transparent, not maximised.
};

inline constexpr std::array<WindowSpec, 2> kWindowSpecs{{
    {"main", "index.html", "Kestrum", 1180, 760, 960, 620, true, false, false},
    {"quick-drop", "index.html?window=quick-drop", "Kestrum \u2014 Quick Drop", 520, 620, 440, 520, false, true, true},
}};

// Sent as a response header with every page file.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self' customprotocol:; "
    "connect-src ipc:; "
    "img-src 'self' asset: data: blob: https://cdn.discordapp.com https://media.discordapp.net; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; "
    "object-src 'none'; "
    "frame-src 'none'; "
    "base-uri 'none'; "
    "form-action 'none'";

// The page's own origin: every window loads from here and nowhere else.
inline constexpr std::string_view kPageScheme = "kestrum";
inline constexpr std::string_view kPageOrigin = "kestrum://app";

// True for a URI of the application's own origin (scheme and host exact, any path).
bool is_app_page_uri(std::string_view uri);

// True for a URI of the page's own document (a window's page path, any query or fragment):
// the only document the views show and the only one whose messages the host answers.
// Other paths of the origin are the document's resources (scripts, styles, pictures).
bool is_page_document_uri(std::string_view uri);

struct WindowIcon {
  int width;
  int height;
  std::span<const std::uint8_t> rgba;  // rows from the top, 4 bytes per pixel
};

// 32 x 32: a near-white rounded square, a dark hexagon outline, a blue arrow down.
WindowIcon default_window_icon();

struct AppContext {
  AppIdentity identity;
  std::span<const WindowSpec> windows;
  std::string_view content_security_policy;
  WindowIcon default_icon;
  std::span<const PageFile> page_files;
};

// Constant data only; cannot fail.
AppContext build_app_context();

}  // namespace kestrum
