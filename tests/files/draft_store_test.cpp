/*
 * Checks the draft store and the JSON written for a draft. The store tests register drafts built
 * by text_draft and read them back by id through find_draft. The JSON tests fill a Draft by hand,
 * since the writer takes its fields as they are, and compare the result as exact text, by key
 * after parsing, or against the same document built with the JSON library.
 */
#include <gtest/gtest.h>

#include "core/error_catalogue.h"
#include "core/json.h"
#include "files/draft.h"

namespace kestrum {
namespace {

// Leaves path unset, so an entry has one only when a test assigns it afterwards.
DraftEntry entry(std::string name, std::optional<std::string> relative_path, std::uint64_t size, std::string mime_type,
                 bool is_text) {
  DraftEntry result;
  result.name = std::move(name);
  result.relative_path = std::move(relative_path);
  result.size = size;
  result.mime_type = std::move(mime_type);
  result.is_text = is_text;
  return result;
}

PreparedDraft text_draft(std::string id, std::string content) {
  Draft draft;
  draft.id = std::move(id);
  draft.kind = DraftKind::kText;
  draft.title = "snippet.txt";
  // The size is read here, before content is moved into the source below; after the move it would
  // no longer be reliable.
  draft.entries.push_back(entry("snippet.txt", std::nullopt, content.size(), "text/plain", true));
  return PreparedDraft{.draft = draft, .sources = {TextSource{.name = "snippet.txt", .content = std::move(content)}}};
}

TEST(DraftStoreTest, RegisteringUnderAnExistingIdReplacesIt) {
  DraftStore store;
  register_draft(store, text_draft("same", "first"));
  register_draft(store, text_draft("same", "second"));
  EXPECT_EQ(store.drafts.size(), 1u);
  // The count alone would also hold if the second registration were ignored, so the content shows
  // that the later draft won.
  EXPECT_EQ(std::get<TextSource>(find_draft(store, "same")->sources[0]).content, "second");
}

TEST(DraftStoreTest, UnknownIdIsDraftNotFound) {
  DraftStore store;
  register_draft(store, text_draft("abc", "x"));
  // Ids match whole and exactly: the empty id, a prefix, another letter case and a trailing space
  // all miss "abc".
  for (std::string_view id : {"", "ab", "ABC", "abc "}) {
    auto found = find_draft(store, id);
    ASSERT_FALSE(found.has_value()) << id;
    EXPECT_EQ(found.error(), AppError(errors::kDraftNotFound, std::string(errors::kDraftNotFoundMessage)));
  }
}

TEST(DraftJsonTest, AbsentValuesAreWrittenAsNullInOrder) {
  Draft draft;
  draft.id = "0b6c2c5e-1d7e-4c43-9a55-2f0b3b0c1a11";
  draft.kind = DraftKind::kFolder;
  draft.title = "project.zip";
  draft.entries.push_back(entry("main.rs", "src/main.rs", 12, "text/x-rust", true));
  // The largest 64-bit value must come out digit for digit, which a detour through a double would
  // not allow. It also differs from the entry's size of 12, so the total is written as stored and
  // not summed from the entries.
  draft.total_bytes = 18'446'744'073'709'551'615u;
  EXPECT_EQ(draft_json_text(draft).value(),
            R"({"id":"0b6c2c5e-1d7e-4c43-9a55-2f0b3b0c1a11","kind":"folder","title":"project.zip",)"
            R"("entries":[{"name":"main.rs","path":null,"relativePath":"src/main.rs","size":12,)"
            R"("mimeType":"text/x-rust","isText":true}],"totalBytes":18446744073709551615,)"
            R"("textPreview":null,"imagePreviewDataUrl":null,"preparedPath":null,"truncatedPreview":false})");
}

TEST(DraftJsonTest, KindTextsAndPresentPreviews) {
  EXPECT_EQ(draft_kind_text(DraftKind::kText), "text");
  EXPECT_EQ(draft_kind_text(DraftKind::kFile), "file");
  EXPECT_EQ(draft_kind_text(DraftKind::kFolder), "folder");
  EXPECT_EQ(draft_kind_text(DraftKind::kMultiple), "multiple");

  Draft draft;
  draft.text_preview = "héllo";
  draft.image_preview_data_url = "data:image/png;base64,AA==";
  draft.truncated_preview = true;
  draft.entries.push_back(entry("snippet.txt", std::nullopt, 0, "text/plain", true));
  // Parsing the text back makes these checks independent of key order and of how "é" is escaped.
  const Json json = parse_json_strict(draft_json_text(draft).value()).value();
  EXPECT_EQ(json["textPreview"], "héllo");
  EXPECT_EQ(json["imagePreviewDataUrl"], "data:image/png;base64,AA==");
  EXPECT_EQ(json["truncatedPreview"], true);
  EXPECT_EQ(json["entries"][0]["relativePath"], nullptr);
}

// Entries are written in blocks on several threads, each in place: the text is the JSON of
// the draft whatever the number of blocks, and a text that is not UTF-8 fails it.
TEST(DraftJsonTest, ManyEntriesAreTheJsonOfTheDraft) {
  Draft draft;
  draft.id = "id";
  draft.kind = DraftKind::kMultiple;
  draft.title = "t\u2019\"itle\".zip";
  draft.text_preview = "line\nnext";
  // These names hold what a JSON string must escape, a quote, a backslash, a tab and a control
  // character, and also letters outside ASCII.
  const std::vector<std::string> names = {"a.txt", "quote\".md", "back\\slash", "tab\t\x01", "l\u2019\u00e9t\u00e9"};
  OrderedJson entries = OrderedJson::array();
  for (std::size_t i = 0; i < 700; ++i) {  // three blocks, the last one short
    // The remainders mix present and absent paths: entry 0 has only path, entry 1 only
    // relative_path, entry 4 neither and entry 5 both.
    DraftEntry made =
        entry(names[i % names.size()], i % 4 == 0 ? std::nullopt : std::optional<std::string>("d/" + names[i % 3]), i,
              i % 2 == 0 ? "text/plain" : "image/png", i % 2 == 0);
    if (i % 5 == 0) made.path = "/home/user/" + made.name;
    OrderedJson item = OrderedJson::object();
    item["name"] = made.name;
    item["path"] = optional_text_json(made.path);
    item["relativePath"] = optional_text_json(made.relative_path);
    item["size"] = made.size;
    item["mimeType"] = made.mime_type;
    item["isText"] = made.is_text;
    entries.push_back(std::move(item));
    // The entry is moved away last, because the JSON item above still reads its fields.
    draft.entries.push_back(std::move(made));
  }
  // OrderedJson keeps keys in the order they are assigned, so the order of these lines is part of
  // what is expected.
  OrderedJson expected = OrderedJson::object();
  expected["id"] = draft.id;
  expected["kind"] = "multiple";
  expected["title"] = draft.title;
  expected["entries"] = std::move(entries);
  expected["totalBytes"] = 0;
  expected["textPreview"] = *draft.text_preview;
  expected["imagePreviewDataUrl"] = nullptr;
  expected["preparedPath"] = nullptr;
  expected["truncatedPreview"] = false;
  EXPECT_EQ(draft_json_text(draft).value(), write_json(expected).value());

  // These are the first two bytes of a three-byte character, so the name ends in the middle of it.
  // It sits in the last entry, so an error found in the final short block has to reach the caller.
  draft.entries.back().name = "cut\xe2\x80";
  const auto invalid = draft_json_text(draft);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().code(), errors::kSerializationError);
}

}  // namespace
}  // namespace kestrum
