#include "config/page_facilities.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrum {
namespace {

struct Case {
  const char* name;
  const char* args;
  const char* window;
  std::optional<FacilityOp> op;  // nullopt: refused
  const char* refusal = "";      // text the refusal holds
};

class FacilityCallTest : public ::testing::TestWithParam<Case> {};

TEST_P(FacilityCallTest, DecidesByWindowAndArguments) {
  const Case& c = GetParam();
  auto call = decode_facility_call(c.name, Json::parse(c.args), c.window);
  if (c.op) {
    ASSERT_TRUE(call.has_value()) << call.error();
    EXPECT_EQ(call->op, *c.op);
  } else {
    ASSERT_FALSE(call.has_value());
    EXPECT_NE(call.error().find(c.refusal), std::string::npos) << call.error();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Grants, FacilityCallTest,
    ::testing::Values(
        // Both windows: the dialog, the clipboard text, the opener and three window operations.
        Case{"dialog.open", R"({"multiple":true,"directory":false})", "quick-drop", FacilityOp::kOpenDialog},
        Case{"clipboard.readText", "{}", "quick-drop", FacilityOp::kReadClipboardText},
        Case{"clipboard.writeText", R"({"text":"x"})", "main", FacilityOp::kWriteClipboardText},
        Case{"window.label", "{}", "quick-drop", FacilityOp::kWindowLabel},
        Case{"window.close", "{}", "quick-drop", FacilityOp::kCloseWindow},
        Case{"window.hide", "{}", "quick-drop", FacilityOp::kHideWindow},
        Case{"window.startDragging", "{}", "quick-drop", FacilityOp::kStartDragging},
        // Minimise and maximise in the main window only.
        Case{"window.minimize", "{}", "main", FacilityOp::kMinimizeWindow},
        Case{"window.toggleMaximize", "{}", "main", FacilityOp::kToggleMaximize},
        Case{"window.minimize", "{}", "quick-drop", std::nullopt, "window.minimize not allowed for window \"quick-drop\""},
        Case{"window.toggleMaximize", "{}", "quick-drop", std::nullopt, "not allowed"},
        // A window that is neither gets nothing.
        Case{"clipboard.readText", "{}", "", std::nullopt, "not allowed"},
        Case{"clipboard.readText", "{}", "Main", std::nullopt, "not allowed"},
        // Operations the page never calls do not exist for it.
        Case{"window.show", "{}", "main", std::nullopt, "Facility window.show not found"},
        Case{"window.setFocus", "{}", "main", std::nullopt, "not found"},
        Case{"clipboard.readImage", "{}", "main", std::nullopt, "not found"},
        Case{"globalShortcut.register", "{}", "main", std::nullopt, "not found"},
        Case{"opener.revealItemInDir", "{}", "main", std::nullopt, "not found"},
        Case{"dialog.save", "{}", "main", std::nullopt, "not found"},
        Case{"window.minimize ", "{}", "main", std::nullopt, "not found"}));

INSTANTIATE_TEST_SUITE_P(
    Arguments, FacilityCallTest,
    ::testing::Values(
        Case{"dialog.open", R"({"multiple":true})", "main", std::nullopt, "missing directory"},
        Case{"dialog.open", R"({"multiple":1,"directory":false})", "main", std::nullopt, "multiple must be a boolean"},
        Case{"dialog.open", "[]", "main", std::nullopt, "expected an object"},
        Case{"clipboard.writeText", R"({"text":null})", "main", std::nullopt, "text must be a string"},
        Case{"opener.openUrl", R"({"url":"https://example.com/a?b#c"})", "quick-drop", FacilityOp::kOpenUrl},
        Case{"opener.openUrl", R"({"url":"HTTP://Example.com"})", "main", FacilityOp::kOpenUrl},
        Case{"opener.openUrl", R"({"url":"file:///etc/passwd"})", "main", std::nullopt, "Only http and https"},
        Case{"opener.openUrl", R"j({"url":"javascript:alert(1)"})j", "main", std::nullopt, "Only http and https"},
        Case{"opener.openUrl", R"({"url":"mailto:a@b.c"})", "main", std::nullopt, "Only http and https"},
        Case{"opener.openUrl", R"({"url":"/usr/bin/xterm"})", "main", std::nullopt, "Only http and https"},
        Case{"opener.openUrl", R"({"url":"kestrum://app/index.html"})", "main", std::nullopt, "Only http and https"},
        Case{"opener.openUrl", R"({"url":"https://"})", "main", std::nullopt, "Only http and https"}));

TEST(FacilityCall, OpensTheAddressAsChecked) {
  auto call = decode_facility_call("opener.openUrl", Json::parse(R"({"url":"  HTTPS://Example.COM/a b"})"), "main");
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(std::get<OpenUrlArgs>(call->args).url.rfind("https://example.com/", 0), 0u);
}

TEST(FacilityCall, CarriesTheDialogAndClipboardArguments) {
  auto dialog = decode_facility_call("dialog.open", Json::parse(R"({"multiple":false,"directory":true})"), "main");
  ASSERT_TRUE(dialog.has_value());
  EXPECT_FALSE(std::get<OpenDialogArgs>(dialog->args).multiple);
  EXPECT_TRUE(std::get<OpenDialogArgs>(dialog->args).directory);
  auto write = decode_facility_call("clipboard.writeText", Json::parse(R"({"text":"é\n"})"), "quick-drop");
  ASSERT_TRUE(write.has_value());
  EXPECT_EQ(std::get<WriteClipboardArgs>(write->args).text, "é\n");
}

}  // namespace
}  // namespace kestrum

namespace kestrum {
namespace {

TEST(DroppedFile, OnlyALocalFileURINamesALocalPath) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"file:///home/u/notes.txt", "/home/u/notes.txt"},
      {"file://localhost/home/u/notes.txt", "/home/u/notes.txt"},
      {"FILE://LocalHost/home/u/a", "/home/u/a"},
      {"file://workstation/home/u/a", "/home/u/a"},  // this machine's own name
      {"file://WorkStation/home/u/a", "/home/u/a"},
      {"file:/home/u/a", "/home/u/a"},
      {"file:///home/u/dropped%20file%20%C3%A9.txt", "/home/u/dropped file \xC3\xA9.txt"},
      {"file:///a%3fb", "/a?b"},
      // Another machine's file is not the local file of the same path.
      {"file://elsewhere/etc/hostname", std::nullopt},
      {"file://workstation.evil/etc/hostname", std::nullopt},
      {"file://user@localhost/etc/hostname", std::nullopt},
      {"file://localhost:80/etc/hostname", std::nullopt},
      {"file://elsewhere", std::nullopt},
      // What names no file.
      {"file:///a%2Fb", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"file:///a%", std::nullopt},
      {"file:///a%4", std::nullopt},
      {"file:///a%zz", std::nullopt},
      {"file:///a#b", std::nullopt},
      {"file:relative/path", std::nullopt},
      {"https://example.com/a", std::nullopt},
      {"kestrum://app/index.html", std::nullopt},
      {"file", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [uri, path] : cases) EXPECT_EQ(dropped_file_path(uri, "workstation"), path) << uri;
  // A machine without a name accepts only the empty host and localhost.
  EXPECT_EQ(dropped_file_path("file:///a", ""), "/a");
  EXPECT_EQ(dropped_file_path("file://localhost/a", ""), "/a");
  EXPECT_FALSE(dropped_file_path("file://x/a", ""));
}

// A drop's list: its local files in order; links and other hosts' files are no local path.
TEST(DroppedFiles, TakesTheLocalFilesOfTheList) {
  const struct {
    std::string_view list;
    std::vector<std::string> paths;
    bool names_files;
  } cases[] = {
      {"file:///a/one.txt\r\nfile:///a/two%20words.txt\r\n", {"/a/one.txt", "/a/two words.txt"}, true},
      {"file:///a/x\n", {"/a/x"}, true},                       // a bare LF ends a line too
      {"  file:///a/x  \r\n", {"/a/x"}, true},                // blanks around a URI
      {"# a comment\r\nfile:///a/x", {"/a/x"}, true},         // no line end after the last URI
      {"https://example.com/\r\nfile:///a/x\r\n", {"/a/x"}, true},
      {"file://elsewhere/etc/hostname\r\n", {}, true},      // a file, but not a local one
      {"https://example.com/\r\nkestrum://app/nope\r\n", {}, false},
      {"", {}, false},
      {"\r\n\r\n", {}, false},
      // A name that is the UTF-8 text U+FFFD is a name like any other.
      {"file:///a/caf%EF%BF%BD.txt", {"/a/caf\xEF\xBF\xBD.txt"}, true},
  };
  for (const auto& c : cases) {
    auto dropped = dropped_files(c.list, "workstation");
    ASSERT_TRUE(dropped.has_value()) << c.list;
    EXPECT_EQ(dropped->paths, c.paths) << c.list;
    EXPECT_EQ(dropped->names_files, c.names_files) << c.list;
  }
}

// A path the page cannot hold as text fails the whole drop or choice: written lossily it
// would name another file (one literally named with U+FFFD) or none.
TEST(DroppedFiles, ANameThatIsNotUnicodeIsInvalidInput) {
  const std::string_view lists[] = {
      "file:///a/caf%E9.txt",                                   // Latin-1 é
      "file:///a/caf%EF%BF%BD.txt\r\nfile:///a/caf%E9.txt",   // beside the U+FFFD name
      "file:///a/ok.txt\r\nfile:///a/%C3\r\n",               // a cut sequence
      "file:///caf%E9/ok.txt",                                  // a folder of the path
      "file:///a/%ED%A0%80.txt",                                // an encoded surrogate
  };
  for (const auto& list : lists) {
    auto dropped = dropped_files(list, "workstation");
    ASSERT_FALSE(dropped.has_value()) << list;
    EXPECT_EQ(dropped.error().code(), "INVALID_INPUT") << list;
    EXPECT_EQ(dropped.error().message(), "A selected file name is not valid Unicode.") << list;
    EXPECT_TRUE(dropped.error().recoverable());
    EXPECT_TRUE(dropped.error().context().empty());
  }
  // Another host's file is left out before any check: it is not handed to the page.
  EXPECT_TRUE(dropped_files("file://elsewhere/caf%E9.txt", "workstation").has_value());
}

TEST(PagePaths, AChoiceIsCheckedAsADropIs) {
  const std::vector<std::string> fine = {"/home/u/caf\xC3\xA9.txt", "/home/u/\xEF\xBF\xBD", "/"};
  EXPECT_TRUE(check_page_paths(fine).has_value());
  EXPECT_TRUE(check_page_paths({}).has_value());
  const std::vector<std::string> latin1 = {"/home/u/ok.txt", "/home/u/caf\xE9.txt"};
  auto refused = check_page_paths(latin1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().page_json().dump(),
            R"({"code":"INVALID_INPUT","message":"A selected file name is not valid Unicode.","recoverable":true})");
}

}  // namespace
}  // namespace kestrum
