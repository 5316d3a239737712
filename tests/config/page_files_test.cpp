/*
 * Checks what the embedded page files deliver and which addresses count as the application's own
 * page. A request path loses its query and fragment and is then looked up exactly as written,
 * while the content type follows from the extension. One test reads the served index document and
 * requests its links in turn, tying the document to the files embedded beside it. The rest pins
 * the application context and the two address checks, the origin check being wider than the
 * document check.
 */
#include "config/page_files.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/app_context.h"

namespace kestrum {
namespace {

TEST(PageFiles, ServesByExactPath) {
  const auto files = embedded_page_files();
  const auto index = serve_page_file(files, "/index.html");
  // Stops here if the document is absent, since the lines below dereference the result.
  ASSERT_TRUE(index);
  EXPECT_EQ(index->content_type, "text/html");
  EXPECT_EQ(index->content_security_policy, kContentSecurityPolicy);
  EXPECT_NE(index->bytes.find("<!doctype html>"), std::string::npos);

  // The query selects a window inside the page and must not change the bytes served. A bare "?"
  // counts as an empty query.
  for (const std::string_view same : {"/index.html?window=quick-drop", "/index.html#top", "/index.html?"}) {
    const auto served = serve_page_file(files, same);
    ASSERT_TRUE(served) << same;
    EXPECT_EQ(served->bytes, index->bytes) << same;
    EXPECT_EQ(served->content_type, "text/html") << same;
  }
  // Nothing is normalized: dot segments, double slashes, a trailing slash, other letter case or a
  // missing leading slash simply match no entry. "/" has no default document either.
  for (const std::string_view missing : {"/assets/nope.js", "/../etc/passwd", "/./index.html", "//index.html",
                                         "/index.html/", "/INDEX.HTML", "index.html", "", "/", "/assets/"}) {
    EXPECT_FALSE(serve_page_file(files, missing)) << missing;
  }
}

TEST(PageFiles, EverySourceAndLinkOfTheDocumentIsServed) {
  const auto files = embedded_page_files();
  const auto index = serve_page_file(files, "/index.html");
  ASSERT_TRUE(index);
  // Every src="..." and href="..." of the document (no std::regex: GCC 12 warns inside it
  // under the sanitizers).
  std::set<std::string> seen;
  const std::string& text = index->bytes;
  // The leading space keeps longer names that end the same way, such as data-src, from matching.
  for (const std::string_view attribute : {" src=\"", " href=\""}) {
    for (auto at = text.find(attribute); at != std::string::npos; at = text.find(attribute, at + 1)) {
      const auto start = at + attribute.size();
      // The value runs from behind the opening quote to the next quote. With ' src="/a.js"' found
      // at 10, start is 16, the closing quote is at 21, and the 5 characters "/a.js" are kept. The
      // set drops repeated links.
      seen.insert(text.substr(start, text.find('"', start) - start));
    }
  }
  // Without this an empty document, or one with differently written attributes, would pass by
  // checking nothing.
  ASSERT_FALSE(seen.empty());
  for (const auto& path : seen) {
    const auto served = serve_page_file(files, path);
    ASSERT_TRUE(served) << path;
    // The generic type is what an unknown extension gets, so a newly linked kind of file needs its
    // own entry in the type table.
    EXPECT_NE(served->content_type, "application/octet-stream") << path;
  }
}

// Only the last path segment counts: in "/dir.js/file" the dot belongs to a folder, so the file
// has no extension and gets the generic type.
TEST(PageFiles, ContentTypesByExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-DvVqOYs7.js", "text/javascript"},
      {"/assets/a.css", "text/css"},
      {"/a.svg", "image/svg+xml"},
      {"/a.png", "image/png"},
      {"/f.woff2", "font/woff2"},
      {"/noext", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(page_content_type(path), type) << path;
}

TEST(AppContext, IdentityWindowsPolicyAndIcon) {
  const AppContext context = build_app_context();
  EXPECT_EQ(context.identity.identifier, "com.ombrail.kestrum");
  EXPECT_EQ(context.identity.product_name, "Kestrum");
  EXPECT_EQ(context.identity.version, "0.1.0");
  // Guards the two indexed accesses below. The order matters too: the main window first, Quick
  // Drop second.
  ASSERT_EQ(context.windows.size(), 2u);
  EXPECT_EQ(context.windows[0].label, "main");
  EXPECT_EQ(context.windows[0].page, "index.html");
  EXPECT_TRUE(context.windows[0].visible);
  EXPECT_FALSE(context.windows[0].always_on_top);
  EXPECT_EQ(context.windows[1].label, "quick-drop");
  EXPECT_EQ(context.windows[1].page, "index.html?window=quick-drop");
  // The dash is written as its three UTF-8 bytes, so the check does not depend on the source
  // encoding.
  EXPECT_EQ(context.windows[1].title, "Kestrum \xE2\x80\x94 Quick Drop");
  EXPECT_FALSE(context.windows[1].visible);
  EXPECT_TRUE(context.windows[1].always_on_top);
  EXPECT_TRUE(context.windows[1].skip_taskbar);
  // The policy is compared as one whole string, so adding or reordering a single source has to be
  // repeated here.
  EXPECT_EQ(context.content_security_policy,
            "default-src 'self' customprotocol:; connect-src ipc:; img-src 'self' asset: data: blob: "
            "https://cdn.discordapp.com https://media.discordapp.net; style-src 'self' 'unsafe-inline'; font-src "
            "'self'; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'");
  EXPECT_EQ(context.default_icon.width, 32);
  // 32 rows of 32 pixels at 4 bytes (red, green, blue, alpha) make 4096.
  EXPECT_EQ(context.default_icon.rgba.size(), 4096u);
  EXPECT_EQ(context.default_icon.rgba[0 + 3], 0);  // the rounded corner is transparent
  // Row 16, column 3: pixel 16 * 32 + 3 = 515, whose red byte lies at 515 * 4 = 2060 and whose
  // alpha byte lies at 2063.
  const std::size_t centre = (16 * 32 + 3) * 4;    // inside the square, left of the hexagon
  EXPECT_EQ(context.default_icon.rgba[centre], 0xFD);
  EXPECT_EQ(context.default_icon.rgba[centre + 3], 0xFF);
}

TEST(AppContext, OnlyTheApplicationsOwnOriginIsItsPage) {
  for (const std::string_view uri :
       {"kestrum://app/index.html", "kestrum://app/", "kestrum://app", "kestrum://app/index.html?window=quick-drop"}) {
    EXPECT_TRUE(is_app_page_uri(uri)) << uri;
  }
  for (const std::string_view uri :
       {"kestrum://app.evil/", "kestrum://apps/", "kestrum://other/index.html", "http://app/", "https://kestrum.app/",
        "about:blank", "data:text/html,x", "file:///index.html", "KESTRUM://app/", ""}) {
    EXPECT_FALSE(is_app_page_uri(uri)) << uri;
  }
}

TEST(AppContext, OnlyTheWindowsPageIsADocumentOfThePage) {
  // After "/index.html" only the end, a query or a fragment may follow. That is why "index.html/"
  // and "index.html.js" fall out below although the origin is right.
  for (const std::string_view uri : {"kestrum://app/index.html", "kestrum://app/index.html?window=quick-drop",
                                     "kestrum://app/index.html?x", "kestrum://app/index.html#top"}) {
    EXPECT_TRUE(is_page_document_uri(uri)) << uri;
  }
  // Other paths of the origin (a resource, nothing at all, a near miss) never hold the page.
  for (const std::string_view uri :
       {"kestrum://app/nope", "kestrum://app/", "kestrum://app", "kestrum://app/assets/index.js",
        "kestrum://app/index.html/", "kestrum://app//index.html", "kestrum://app/INDEX.HTML", "kestrum://app/index.htm",
        "kestrum://app/xindex.html", "kestrum://app/index.html.js", "kestrum://app.evil/index.html",
        "kestrum://appindex.html", "file:///index.html", ""}) {
    EXPECT_FALSE(is_page_document_uri(uri)) << uri;
  }
}

}  // namespace
}  // namespace kestrum
