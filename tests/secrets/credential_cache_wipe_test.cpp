// The credential store's cache leaves no secret in memory it gives back: every block freed
// while a watch is on is searched for the watched values. This program replaces the global
// allocation functions to see those blocks, so it runs apart from the other suites.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/credential_store.h"

// The watch reads blocks as they are freed, which the compiler may take for a read of
// memory never written.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

std::atomic<bool> watching{false};
std::atomic<int> blocks_with_secret{0};
const std::vector<std::string>* watched = nullptr;

// Sized deallocation gives the exact size asked for, so what lies past it (left from an
// earlier use of the block) is never mistaken for the secret.
[[gnu::noinline]] void inspect(const void* block, std::size_t size) {
  if (block == nullptr || !watching.load()) return;
  const std::string_view bytes(static_cast<const char*>(block), size);
  for (const std::string& secret : *watched) {
    if (bytes.find(secret) != std::string_view::npos) ++blocks_with_secret;
  }
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t size) noexcept {
  inspect(block, size);
  std::free(block);
}

namespace kestrum {
namespace {

// Keeps nothing: the only copies of the values are the cache's (and the test's own).
class ForgetfulBackend final : public CredentialBackend {
 public:
  Result<void> write(std::string_view, std::string_view) override { return {}; }
  Result<std::optional<std::string>> read(std::string_view) override { return std::optional<std::string>(); }
  Result<void> erase(std::string_view) override { return {}; }
};

TEST(CredentialCacheWipe, SecretsAreZeroedWhenReplacedDeletedAndAtExit) {
  // A long value lives in a buffer of its own; a short one inside the cache's entry.
  const std::vector<std::string> secrets = {"first-long-secret-value-0123456789abcdef", "shortsecret-1",
                                            "second-long-secret-value-0123456789abcdef"};
  auto store = std::make_unique<OsCredentialStore>(std::make_unique<ForgetfulBackend>());
  ASSERT_TRUE(store->set("device-token", secrets[0]));
  ASSERT_TRUE(store->set("guest-token", secrets[1]));
  ASSERT_EQ(store->get("guest-token").value(), secrets[1]);

  watched = &secrets;
  watching = true;
  ASSERT_TRUE(store->set("device-token", secrets[2]));  // replaced
  ASSERT_TRUE(store->delete_entry("guest-token"));      // deleted
  store.reset();                                        // at exit
  watching = false;
  EXPECT_EQ(blocks_with_secret.load(), 0);
}

TEST(CredentialCacheWipe, WatchSeesAnUnwipedString) {
  // The watch itself works: a freed string still holding a secret is seen.
  const std::vector<std::string> secrets = {"an-unwiped-secret-value-0123456789abcdef"};
  watched = &secrets;
  blocks_with_secret = 0;
  watching = true;
  { std::string copy = secrets[0]; }
  watching = false;
  EXPECT_EQ(blocks_with_secret.load(), 1);
}

}  // namespace
}  // namespace kestrum
