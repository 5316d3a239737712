// Runs the real program with environments in which its set-up fails or succeeds.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kestrum {
namespace {

struct Outcome {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string standard_error;
};

Outcome run_program(const std::vector<std::string>& environment, const testing::TempDir& dir) {
  const char* binary = std::getenv("KESTRUM_BINARY");
  if (binary == nullptr) {
    ADD_FAILURE() << "KESTRUM_BINARY names the program under test";
    return {};
  }
  const auto errors = dir / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env = environment;
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = binary;
  char* argv[] = {program.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, binary, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "the program could not be started";
    return {};
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return {};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::read_file(errors)};
}

// A failed set-up ends the process with a non-zero status and says why on standard error;
// a healthy one ends with 0.
TEST(StartUpTest, ExitStatusFollowsTheSetUp) {
  testing::TempDir dir;
  const auto home = dir / "home";
  dir.write("home/.keep", "");
  dir.write("blocked", "a file where a folder is needed");
  struct Case {
    const char* label;
    std::vector<std::string> environment;
    int status;
    const char* code;  // in the line on standard error
  } cases[] = {
      {"no home folder", {}, 1, "SETUP_ERROR"},
      {"data folder below a file",
       {"HOME=" + home.string(), "XDG_DATA_HOME=" + (dir / "blocked").string()},
       1,
       "IO_ERROR"},
      {"healthy", {"HOME=" + home.string()}, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome outcome = run_program(c.environment, dir);
    EXPECT_EQ(outcome.status, c.status) << outcome.standard_error;
    if (c.code != nullptr) {
      EXPECT_TRUE(outcome.standard_error.starts_with(std::string("Kestrum failed to start: ") + c.code))
          << outcome.standard_error;
    }
  }
}

}  // namespace
}  // namespace kestrum
