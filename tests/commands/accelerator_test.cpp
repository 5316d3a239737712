#include "commands/accelerator.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

TEST(Accelerator, TranslatesTheGrammarToKeyGrabs) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"CommandOrControl+Shift+Space", "<Control><Shift>space"},
      {"Control+Alt+Shift+F24", "<Control><Alt><Shift>F24"},
      {"Super+K", "<Super>k"},
      {"CommandOrControl+K", "<Control>k"},
      {"Alt+7", "<Alt>7"},
      {"Shift+ArrowDown", "<Shift>Down"},
      {"Alt+PageUp", "<Alt>Page_Up"},
      {"Control+Enter", "<Control>Return"},
      {"Control+Backspace", "<Control>BackSpace"},
      {"Shift+Alt+F1", "<Alt><Shift>F1"},  // modifiers in any order
      {"commandorcontrol+shift+space", "<Control><Shift>space"},
      {" CommandOrControl + Shift + Space ", "<Control><Shift>space"},
      {"F5", "F5"},
  };
  for (const auto& [text, grab] : cases) {
    auto translated = accelerator_to_grab(text);
    ASSERT_TRUE(translated) << text << ": " << translated.error();
    EXPECT_EQ(*translated, grab) << text;
  }
}

TEST(Accelerator, RefusesWhatTheGrammarDoesNot) {
  const std::string_view cases[] = {
      "",
      "CommandOrControl+",
      "Shift",
      "Control+Shift",
      "Control+Super+K",
      "Control+CommandOrControl+K",
      "Shift+Shift+K",
      "Hyper+K",
      "Control+Tab",
      "Control+F0",
      "Control+F25",
      "Control+F100",
      // Any number of digits is refused by its length, never read into an int first.
      "Control+F2147483648",
      "Control+F99999999999999999999999999",
      "F2147483647",
      "Control+F-1",
      "Control+F\xC3\xA9",
      "Control+\xFF",
      "Control+Numpad1",
      "Control+KK",
      "Control++",
      "Control+K+Shift",
  };
  for (const auto text : cases) {
    auto translated = accelerator_to_grab(text);
    EXPECT_FALSE(translated) << "accepted: " << text;
    if (!translated) {
      EXPECT_FALSE(translated.error().empty());
    }
  }
}

}  // namespace
}  // namespace kestrum
