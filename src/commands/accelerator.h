// Accelerator texts as the settings keep them ("CommandOrControl+Shift+Space") and their
// translation to the X11 key-grab form ("<Control><Shift>space").
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kestrum {

// Parts joined by "+": modifiers (at most one of CommandOrControl, Control, Super; then
// Alt; then Shift; each at most once, in any order), then exactly one key: A-Z, 0-9,
// F1-F24, ArrowDown/Left/Right/Up, Backspace, Delete, End, Enter, Home, PageDown, PageUp,
// Space. Names match case-insensitively, blanks around a part are ignored. On Linux
// CommandOrControl is the Control key. The error is a text for the user's log.
std::expected<std::string, std::string> accelerator_to_grab(std::string_view accelerator);

}  // namespace kestrum
