/*
 * Checks how pasted text becomes a stored draft. Each call to draft_from_text hands back the draft
 * and registers it in the given DraftStore, so the first test looks at both the returned value and
 * what find_draft gives for the same id. The other tests fix the accepted sizes and the point
 * where the preview is cut.
 */
#include <gtest/gtest.h>

#include "core/error_catalogue.h"
#include "core/uuid.h"
#include "files/draft.h"
#include "files/draft_from_text.h"

namespace kestrum {
namespace {

TEST(DraftFromTextTest, NameTypeAndEntry) {
  struct Case {
    std::optional<std::string> suggested;
    std::string_view title;
    std::string_view mime;
  };
  // The title is the suggested name after cleaning: "../etc/passwd" loses its leading dots and its
  // slashes become "_", while " .. " trims to nothing and falls back to "snippet.txt". "Main.RS"
  // keeps its case, yet still gets the Rust type.
  for (const auto& c : std::initializer_list<Case>{
           {std::nullopt, "snippet.txt", "text/plain"},
           {"config.json", "config.json", "application/json"},
           {"photo.png", "photo.png", "image/png"},
           {"../etc/passwd", "_etc_passwd", "text/plain"},
           {" .. ", "snippet.txt", "text/plain"},
           {"", "snippet.txt", "text/plain"},
           {"notes", "notes", "text/plain"},
           {"Main.RS", "Main.RS", "text/x-rust"},
       }) {
    DraftStore store;
    auto draft = draft_from_text(store, "let x = 1;", c.suggested);
    ASSERT_TRUE(draft.has_value());
    EXPECT_TRUE(is_uuid_text(draft->id));
    EXPECT_EQ(draft->kind, DraftKind::kText);
    EXPECT_EQ(draft->title, c.title);
    ASSERT_EQ(draft->entries.size(), 1u);
    const DraftEntry& entry = draft->entries[0];
    EXPECT_EQ(entry.name, c.title);
    EXPECT_EQ(entry.path, std::nullopt);
    EXPECT_EQ(entry.relative_path, std::nullopt);
    EXPECT_EQ(entry.size, 10u);
    EXPECT_EQ(entry.mime_type, c.mime);
    EXPECT_TRUE(entry.is_text);  // whatever the type, pasted text is text: no picture preview
    EXPECT_EQ(draft->total_bytes, 10u);
    EXPECT_EQ(draft->text_preview, "let x = 1;");
    EXPECT_EQ(draft->image_preview_data_url, std::nullopt);

    auto stored = find_draft(store, draft->id);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->sources.size(), 1u);
    // The stored source carries the cleaned title, not the suggested name, and the full text.
    EXPECT_EQ(std::get<TextSource>(stored->sources[0]),
              (TextSource{.name = std::string(c.title), .content = "let x = 1;"}));
  }
}

TEST(DraftFromTextTest, EmptyAndOversizedTextsAreRefused) {
  DraftStore store;
  EXPECT_EQ(draft_from_text(store, "", std::nullopt).error(), invalid_input(std::string(errors::kTextEmptyMessage)));
  // Only a text of zero bytes is empty; a single space is content.
  EXPECT_TRUE(draft_from_text(store, " ", std::nullopt).has_value());

  std::string limit(kDraftContentLimit, 'x');
  EXPECT_TRUE(draft_from_text(store, limit, std::nullopt).has_value());
  // The limit itself is accepted, so one more byte is the smallest text refused.
  limit.push_back('x');
  EXPECT_EQ(draft_from_text(store, std::move(limit), std::nullopt).error(), upload_limit_error());
  // The two drafts are the single space and the text at the limit; a refused text leaves nothing
  // behind.
  EXPECT_EQ(store.drafts.size(), 2u);
}

TEST(DraftFromTextTest, PreviewIsTheFirstMebibyteAtACharacterBoundary) {
  DraftStore store;
  std::string exact(kTextPreviewLimit, 'a');
  auto whole = draft_from_text(store, exact, std::nullopt);
  ASSERT_TRUE(whole.has_value());
  EXPECT_FALSE(whole->truncated_preview);
  EXPECT_EQ(whole->text_preview, exact);

  // Two bytes of room remain for a character of three. The preview drops it whole and ends two
  // bytes below the limit, while total_bytes still counts the full text, limit - 2 + 3 = limit +
  // 1.
  std::string straddling(kTextPreviewLimit - 2, 'a');
  straddling += "\xE2\x82\xAC";  // a three-byte character over the limit
  auto cut = draft_from_text(store, straddling, std::nullopt);
  ASSERT_TRUE(cut.has_value());
  EXPECT_TRUE(cut->truncated_preview);
  EXPECT_EQ(cut->text_preview, std::string(kTextPreviewLimit - 2, 'a'));
  EXPECT_EQ(cut->total_bytes, kTextPreviewLimit + 1);
}

}  // namespace
}  // namespace kestrum
