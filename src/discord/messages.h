// What a direct message may hold: mentions broken so nobody is pinged, code fences
// that cannot be closed from inside, and the two messages that carry a drop.
// Lengths count Unicode scalar values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "files/draft.h"

namespace kestrum {

inline constexpr std::size_t kDiscordMessageMaxChars = 2000;
inline constexpr std::size_t kDiscordNoteMaxChars = 500;
inline constexpr std::size_t kDiscordInlineTextMaxChars = 1600;

// "@everyone" and "@here" anywhere, and <@digits>, <@!digits>, <@&digits>, get a
// zero-width space after their "@". Never fails.
std::string neutralize_mentions(std::string_view text);

// The first `count` characters of valid UTF-8 `text` (all of it when shorter).
std::string_view first_characters(std::string_view text, std::size_t count);

// DISCORD_MESSAGE_TOO_LONG unless `message` holds 1 to 2000 characters.
Result<void> check_message_length(std::string_view message);

// "Shared `name` via Kestrum", an empty line, the text in a "text" code block, and
// the note after an empty line when there is one.
Result<std::string> compose_text_drop_message(std::string_view display_name, std::string_view text,
                                              std::string_view note);

// "Shared `name` via Kestrum", the size (and expiry), the HTTPS link, and the note.
// INVALID_INPUT for a link that does not begin with "https://", before anything else.
Result<std::string> compose_link_drop_message(std::string_view display_name, std::uint64_t size_bytes,
                                              std::string_view share_url, const std::optional<std::string>& expires_at,
                                              std::string_view note);

// The text when it holds at most 1600 characters, else nothing.
std::optional<std::string> inline_drop_text(std::optional<std::string> text);

// The draft's one text, when it has exactly one source and every entry is text: the
// pasted text, or the file read whole (10 MiB at most; TEXT_LIMIT, NOT_UTF8, IO_ERROR).
Result<std::optional<std::string>> read_text_drop_for_discord(const PreparedDraft& draft);

}  // namespace kestrum
