/*
 * Checks how outgoing Discord messages are built from text drops and share links. Names, bodies
 * and notes are cleaned first, with mentions and code fences broken up by an invisible character,
 * and the length is then judged on the finished message. The last test covers the step before
 * that: deciding whether a prepared draft can be sent as inline text, and reading that text. Most
 * expectations are exact strings, because a single stray character would change how the message is
 * displayed.
 */
#include "discord/messages.h"

#include <gtest/gtest.h>

#include "discord/discord_errors.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

// Zero-width space: one character but three bytes in UTF-8. Placed after "@" or between backticks,
// it breaks the sequence without showing.
const std::string Z = "\u200B";

// Needed because the std::string fill constructor repeats a single char, while "é" and emoji take
// several bytes.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(DiscordMessagesTest, NeutralizeMentions) {
  // The match for "@here" and "@everyone" is case-sensitive and ignores word boundaries, so
  // "@heretic" is broken too. A user or role mention needs "<@", at most one "!" or "&", at least
  // one digit and a closing ">"; anything else passes unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"@everyone @here", "@" + Z + "everyone @" + Z + "here"},
      {"@heretic a@here.com", "@" + Z + "heretic a@" + Z + "here.com"},
      {"@Everyone @HERE", "@Everyone @HERE"},
      {"<@123> <@!123> <@&9>", "<@" + Z + "123> <@" + Z + "!123> <@" + Z + "&9>"},
      {"<@\u0661\u0662>", "<@" + Z + "\u0661\u0662>"},  // Arabic-Indic digits are decimal digits
      {"<#123> <@abc> <@123 <@!> <@&> <@!&1>", "<#123> <@abc> <@123 <@!> <@&> <@!&1>"},
      {"<<@1>>", "<<@" + Z + "1>>"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(neutralize_mentions(in), out) << in;
}

TEST(DiscordMessagesTest, TextDropMessageExactBytes) {
  auto message = compose_text_drop_message("  report.txt ", " line @here\n", "  thanks <@1>  ");
  ASSERT_TRUE(message);
  // The name and the note are trimmed, but the body keeps its leading space and final newline.
  // That newline, plus the one written before the closing fence, makes the blank line seen here.
  EXPECT_EQ(*message,
            "Shared `report.txt` via Kestrum\n\n```text\n line @" + Z + "here\n\n```\n\nNote: thanks <@" + Z + "1>");
  EXPECT_EQ(compose_text_drop_message("a", "b", "   ").value(), "Shared `a` via Kestrum\n\n```text\nb\n```");
  // A backtick in the name stays inside its code span.
  EXPECT_EQ(compose_text_drop_message("a`b", "c", "").value(), "Shared `a\u02CBb` via Kestrum\n\n```text\nc\n```");
}

TEST(DiscordMessagesTest, NoFenceSurvivesInTheBody) {
  // Runs of one or two backticks stay as they are. Longer runs are split into one backtick
  // followed by pairs, so 7 becomes 1+2+2+2 and three never stand together.
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {1, "`"},
      {2, "``"},
      {3, "`" + Z + "``"},
      {4, "`" + Z + "``" + Z + "`"},
      {5, "`" + Z + "``" + Z + "``"},
      {7, "`" + Z + "``" + Z + "``" + Z + "``"},
  };
  for (const auto& [n, body] : cases) {
    auto message = compose_text_drop_message("n", std::string(n, '`'), "");
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, "Shared `n` via Kestrum\n\n```text\n" + body + "\n```") << n;
  }
  auto mixed = compose_text_drop_message("n", "a```b````c", "").value();
  // Cuts out the body alone: 5 skips "text\n" and 4 drops the closing "\n```". The message's own
  // fences would otherwise be found by the search below.
  const std::string inner = mixed.substr(mixed.find("text\n") + 5, mixed.size() - mixed.find("text\n") - 5 - 4);
  EXPECT_EQ(inner.find("```"), std::string::npos) << inner;
}

TEST(DiscordMessagesTest, LinkDropMessage) {
  // The note has 600 characters and is cut to 500 instead of causing an error.
  auto message = compose_link_drop_message(" Q3 ", 1048576, "https://drop.example/x",
                                           std::string("2026-01-01T00:00:00+00:00"), repeat("é", 600));
  ASSERT_TRUE(message);
  EXPECT_EQ(*message,
            "Shared `Q3` via Kestrum\n1048576 bytes \u00B7 expires 2026-01-01T00:00:00+00:00\n"
            "https://drop.example/x\n\nNote: " +
                repeat("é", 500));
  EXPECT_EQ(compose_link_drop_message("a", 0, "https://", std::nullopt, "").value(),
            "Shared `a` via Kestrum\n0 bytes\nhttps://");

  // The prefix must match exactly, so upper case or a leading space is refused. The 3000-character
  // title would fail on length if that were checked first.
  for (std::string_view url : {"http://x", "HTTPS://x", " https://x"}) {
    auto refused = compose_link_drop_message(repeat("x", 3000), 1, url, std::nullopt, "");
    ASSERT_FALSE(refused) << url;  // the scheme is checked before the length
    EXPECT_EQ(refused.error().code(), errors::kInvalidInput);
    EXPECT_EQ(refused.error().message(), errors::kHttpsShareLinkOnlyMessage);
  }
}

TEST(DiscordMessagesTest, LengthBoundsCountCharacters) {
  // The characters around the body; emoji lie outside the Basic Multilingual Plane.
  const std::size_t frame = compose_text_drop_message("", "", "").value().size();
  ASSERT_EQ(frame, 35U);
  // 1965 emoji plus the frame make exactly 2000 characters, but 7895 bytes in UTF-8. Counting
  // bytes or UTF-16 units would wrongly refuse this message.
  EXPECT_TRUE(compose_text_drop_message("", repeat("😀", 2000 - frame), ""));
  auto over = compose_text_drop_message("", repeat("😀", 2001 - frame), "");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code(), errors::kDiscordMessageTooLong);
  EXPECT_EQ(over.error().message(), errors::kDiscordMessageTooLongMessage);
  EXPECT_TRUE(check_message_length(repeat("a", 2000)));
  EXPECT_FALSE(check_message_length(repeat("a", 2001)));
  EXPECT_FALSE(check_message_length(""));
}

TEST(DiscordMessagesTest, InlineTextAndTextDrops) {
  // The limit of 1600 counts characters: this text is 3200 bytes long and still fits.
  EXPECT_EQ(inline_drop_text(repeat("é", 1600)), repeat("é", 1600));
  EXPECT_EQ(inline_drop_text(repeat("a", 1601)), std::nullopt);
  EXPECT_EQ(inline_drop_text(std::nullopt), std::nullopt);

  testing::TempDir dir;
  const auto small = dir.write("a.txt", "hello");
  const auto big = dir.write("big.txt", std::string(kTextReadLimit + 1, 'a'));
  // The byte 0xFF never occurs in valid UTF-8.
  const auto bad = dir.write("bad.txt", "\xff");
  // Makes one entry per flag, so callers pass as many flags as sources; the flag says whether the
  // entry counts as text.
  auto draft = [](std::vector<DraftSource> sources, std::vector<bool> text_flags) {
    PreparedDraft d;
    d.sources = std::move(sources);
    for (bool t : text_flags) d.draft.entries.push_back(DraftEntry{"n", {}, {}, 1, "text/plain", t});
    return d;
  };
  EXPECT_EQ(read_text_drop_for_discord(draft({TextSource{"s", "pasted"}}, {true})).value(), "pasted");
  EXPECT_EQ(read_text_drop_for_discord(draft({FileSource{small, "a.txt"}}, {true})).value(), "hello");
  // An entry not marked as text, or more than one source, is a success with no text. Errors are
  // kept for a single text file that is too big or isn't UTF-8, so callers must check both levels.
  EXPECT_EQ(read_text_drop_for_discord(draft({FileSource{small, "a.txt"}}, {false})).value(), std::nullopt);
  EXPECT_EQ(read_text_drop_for_discord(draft({FileSource{small, "a"}, FileSource{small, "b"}}, {true, true})).value(),
            std::nullopt);
  EXPECT_EQ(read_text_drop_for_discord(draft({FileSource{big, "big.txt"}}, {true})).error().code(), errors::kTextLimit);
  EXPECT_EQ(read_text_drop_for_discord(draft({FileSource{bad, "bad.txt"}}, {true})).error().code(), errors::kNotUtf8);
}

}  // namespace
}  // namespace kestrum
