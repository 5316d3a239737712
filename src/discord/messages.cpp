/*
 * Lays out the direct messages that announce a drop and picks out the text of a draft that can
 * travel inside one. Names, notes and pasted text go through neutralize_mentions before they are
 * placed, and the finished message is measured last, so each zero-width space added on the way
 * counts toward the limit. A message that is too long is refused, not shortened; only the note is
 * cut. Nothing is kept between calls, and only read_text_drop_for_discord touches the disk.
 */
#include "discord/messages.h"

#include <unicode/uchar.h>

#include "core/unicode.h"
#include "discord/discord_errors.h"
#include "files/text_file.h"

namespace kestrum {
namespace {

constexpr std::string_view kZeroWidthSpace = "\u200B";
// Stands in for a backtick in a name, which would otherwise close the name's code span.
constexpr std::string_view kNameBacktick = "\u02CB";

// Scans left to right and never looks again at what it inserted, so `to` may contain `from`.
// `from` must not be empty: an empty match would leave `start` where it is and the loop would not
// end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start)).append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// Length in bytes of the run of Unicode decimal digits at text[i], or 0.
std::size_t decimal_digits_at(std::string_view text, std::size_t i) {
  std::size_t end = i;
  while (end < text.size()) {
    const std::size_t n = utf8_sequence_length(text.substr(end));
    // A length of 0 ends the run here, since `end` could not move past such a byte.
    if (n == 0) break;
    char32_t c = static_cast<unsigned char>(text[end]);
    if (n > 1) {
      // Keeps the payload bits of the lead byte, then adds six bits per following byte. For D9 A3,
      // n is 2: 0xD9 & 0x1F is 0x19, and 0x19 shifted by six with 0x23 gives U+0663, an
      // Arabic-Indic digit.
      c &= 0x7F >> n;
      for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[end + k]) & 0x3F);
    }
    if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) break;
    end += n;
  }
  return end - i;
}

// Length of a mention "<@!?digits>" or "<@&digits>" starting at text[i], or 0.
std::size_t mention_at(std::string_view text, std::size_t i) {
  if (text.compare(i, 2, "<@") != 0) return 0;
  // The length is counted from `i` and includes the ">". In "<@12>" at 0, `from` is 2 and two
  // digits follow, so it returns 2 + 2 + 1 = 5.
  auto close_after_digits = [&](std::size_t from) -> std::size_t {
    const std::size_t digits = decimal_digits_at(text, from);
    if (digits == 0 || from + digits >= text.size() || text[from + digits] != '>') return 0;
    return from + digits + 1 - i;
  };
  std::size_t from = i + 2;
  if (from < text.size() && text[from] == '!') {
    // The "!" is optional: a user mention may also start right after "<@".
    if (const std::size_t n = close_after_digits(from + 1); n != 0) return n;
  }
  if (const std::size_t n = close_after_digits(from); n != 0) return n;
  if (from < text.size() && text[from] == '&') return close_after_digits(from + 1);
  return 0;
}

// No three backticks in a row survive, so the body cannot close its code block: each
// run of three or more becomes one backtick, then pairs, each after a zero-width space.
std::string break_code_fences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '`') {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t run = 0;
    while (i + run < text.size() && text[i + run] == '`') ++run;
    i += run;
    if (run < 3) {
      out.append(run, '`');
      continue;
    }
    out.push_back('`');
    // Five backticks become one, then two groups of a zero-width space and a pair; four become
    // one, a pair and a single.
    for (std::size_t left = run - 1; left > 0;) {
      const std::size_t pair = left >= 2 ? 2 : 1;
      out.append(kZeroWidthSpace).append(pair, '`');
      left -= pair;
    }
  }
  return out;
}

std::string drop_name(std::string_view display_name) {
  return replace_all(neutralize_mentions(trim_unicode_white_space(display_name)), "`", kNameBacktick);
}

void append_note(std::string& message, std::string_view note) {
  const std::string neutral = neutralize_mentions(trim_unicode_white_space(note));
  // The cut comes after the mentions are broken, so the added characters use up part of the 500.
  // `cut` points into `neutral`, which must outlive the append.
  const std::string_view cut = first_characters(neutral, kDiscordNoteMaxChars);
  if (!cut.empty()) message.append("\n\nNote: ").append(cut);
}

std::string shared_line(std::string_view display_name) {
  return "Shared `" + drop_name(display_name) + "` via Kestrum";
}

}  // namespace

std::string neutralize_mentions(std::string_view text) {
  const std::string broken = replace_all(replace_all(text, "@everyone", "@\u200Beveryone"), "@here", "@\u200Bhere");
  std::string out;
  out.reserve(broken.size());
  for (std::size_t i = 0; i < broken.size();) {
    if (const std::size_t n = mention_at(broken, i); n != 0) {
      // For "<@12>" n is 5: "<@" and the space are written, then the remaining three bytes "12>".
      // The result no longer matches, so a second pass changes nothing.
      out.append("<@").append(kZeroWidthSpace).append(broken, i + 2, n - 2);
      i += n;
    } else {
      out.push_back(broken[i++]);
    }
  }
  return out;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    const std::size_t n = utf8_sequence_length(text.substr(end));
    // A length of 0 still moves one byte and counts as one character, so the loop ends on
    // malformed input too. The result is a view into `text`.
    end += n == 0 ? 1 : n;
  }
  return text.substr(0, end);
}

Result<void> check_message_length(std::string_view message) {
  const std::size_t chars = utf8_code_points(message);
  if (chars < 1 || chars > kDiscordMessageMaxChars) {
    return fail(discord_error(errors::kDiscordMessageTooLong, errors::kDiscordMessageTooLongMessage));
  }
  return {};
}

Result<std::string> compose_text_drop_message(std::string_view display_name, std::string_view text,
                                              std::string_view note) {
  std::string message = shared_line(display_name);
  // The newline before the closing fence keeps backticks at the end of the body from joining it.
  message.append("\n\n```text\n").append(break_code_fences(neutralize_mentions(text))).append("\n```");
  append_note(message, note);
  KESTRUM_TRY(check_message_length(message));
  return message;
}

Result<std::string> compose_link_drop_message(std::string_view display_name, std::uint64_t size_bytes,
                                              std::string_view share_url, const std::optional<std::string>& expires_at,
                                              std::string_view note) {
  if (!share_url.starts_with("https://")) return fail(invalid_input(std::string(errors::kHttpsShareLinkOnlyMessage)));
  std::string message = shared_line(display_name);
  message.append("\n").append(std::to_string(size_bytes)).append(" bytes");
  if (expires_at) message.append(" \u00B7 expires ").append(*expires_at);
  message.append("\n").append(share_url);
  append_note(message, note);
  KESTRUM_TRY(check_message_length(message));
  return message;
}

std::optional<std::string> inline_drop_text(std::optional<std::string> text) {
  // Text of exactly 1600 characters passes. That alone does not make the message fit: with a full
  // 500-character note it is already over 2000, so the composed message is still measured.
  if (!text || utf8_code_points(*text) > kDiscordInlineTextMaxChars) return std::nullopt;
  return text;
}

Result<std::optional<std::string>> read_text_drop_for_discord(const PreparedDraft& draft) {
  // An empty optional is a success that means the draft is not a single text; a failure comes only
  // from reading the file.
  if (draft.sources.size() != 1) return std::optional<std::string>{};
  for (const auto& entry : draft.draft.entries) {
    if (!entry.is_text) return std::optional<std::string>{};
  }
  if (const auto* pasted = std::get_if<TextSource>(&draft.sources.front())) {
    return std::optional<std::string>(pasted->content);
  }
  const auto& file = std::get<FileSource>(draft.sources.front());
  return std::optional<std::string>(KESTRUM_TRY(read_text_file(file.path, kTextReadLimit)));
}

}  // namespace kestrum
