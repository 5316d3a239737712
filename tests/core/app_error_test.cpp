/*
 * Pins the forms an AppError takes: the JSON given to the page, the short text and the debug
 * string. Factories and with_context build the errors, and the results are compared as exact
 * strings, so key order and omitted fields count. The internal cause may appear in the debug
 * string, but not in the other forms.
 */
#include <gtest/gtest.h>

#include "core/app_error.h"
#include "core/error_catalogue.h"
#include "core/json.h"

namespace kestrum {
namespace {

std::string page_text(const AppError& error) { return write_json(error.page_json()).value(); }

TEST(AppErrorTest, PageFormWritesContextOnlyWhenPresent) {
  // 250 MiB is 250 * 1024 * 1024 = 262144000 bytes. Without context the key is left out, not
  // written as an empty object.
  EXPECT_EQ(
      page_text(upload_limit_error().with_context("limitBytes", 262144000)),
      R"({"code":"UPLOAD_LIMIT","message":"The selected content exceeds the 250 MiB limit.","recoverable":true,"context":{"limitBytes":262144000}})");
  EXPECT_EQ(page_text(io_error("disk on fire")),
            R"({"code":"IO_ERROR","message":"A local file operation failed.","recoverable":true})");
}

TEST(AppErrorTest, ContextIsOrderedByKeyAndReplacesRepeatedKeys) {
  // Status is given first and last: -2 replaces 503, and limitBytes still comes before it because
  // keys are sorted, not kept in order of insertion.
  auto error = AppError(errors::kOmbrailUnavailable, "x")
                   .with_context("status", 503)
                   .with_context("limitBytes", std::uint64_t{5})
                   .with_context("status", -2);
  EXPECT_EQ(
      page_text(error),
      R"({"code":"OMBRAIL_UNAVAILABLE","message":"x","recoverable":true,"context":{"limitBytes":5,"status":-2}})");
}

TEST(AppErrorTest, NonFiniteFloatBecomesNull) {
  // JSON has no notation for NaN, so the value becomes null while the key stays.
  auto error = AppError(errors::kInvalidInput, "m").with_context("a", 1.5).with_context("b", std::nan(""));
  EXPECT_EQ(error.page_json()["context"].dump(), R"({"a":1.5,"b":null})");
}

TEST(AppErrorTest, InternalCauseStaysInsideTheProcess) {
  const auto error = database_error_with_cause("invalid size");
  const std::string page = page_text(error);
  const std::string invoke = to_invoke_error(error).dump();
  EXPECT_EQ(
      page,
      R"({"code":"DATABASE_ERROR","message":"The local database could not complete the operation.","recoverable":true})");
  EXPECT_EQ(invoke, page);
  EXPECT_EQ(error.text().find("invalid size"), std::string::npos);
  EXPECT_NE(error.debug_string().find("invalid size"), std::string::npos);
  // An error built with another cause and then given this one compares equal, so the route by
  // which it was built leaves no trace.
  EXPECT_EQ(error, database_error("other cause").with_cause("invalid size"));
}

TEST(AppErrorTest, TextFormIsCodeColonMessage) {
  EXPECT_EQ(discord_not_connected_error().text(),
            "DISCORD_NOT_CONNECTED: Connect Discord before selecting a friend or sending a message.");
  EXPECT_EQ(setup_error("no tray").text(), "SETUP_ERROR: Kestrum could not initialize its local desktop services.");
}

}  // namespace
}  // namespace kestrum
