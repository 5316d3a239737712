// Deflates small archive entries ahead of the ZIP writer on worker threads, claimed in
// entry order, with a bounded amount of input in flight, so that packing a folder uses
// every core while the writer still takes entries one by one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.h"

namespace kestrum {

// Entries larger than this are left to the writer's own streaming compression.
inline constexpr std::uint64_t kDeflateAheadMaxEntryBytes = 8u << 20;

struct EntryInput {
  std::filesystem::path path;  // a file, read without following a link ...
  std::string_view bytes;      // ... or bytes in memory (when path is empty)
  std::uint64_t size_hint = 0;
};

struct DeflatedEntry {
  std::string deflated;  // raw deflate data, level 6
  std::uint64_t deflated_size = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

class EntryCompressor {
 public:
  // Starts up to `threads` workers; with none (or none the system would start) wait()
  // deflates every entry itself.
  EntryCompressor(std::vector<EntryInput> inputs, unsigned threads);
  ~EntryCompressor();  // stops claiming and joins the workers
  EntryCompressor(const EntryCompressor&) = delete;
  EntryCompressor& operator=(const EntryCompressor&) = delete;

  // Entry `index`, deflated; the pointer stays valid until this object dies. When no
  // worker has claimed it yet, the caller deflates it (and any unclaimed entry before it),
  // so a wait always ends, even without releases.
  Result<const DeflatedEntry*> wait(std::size_t index);
  // The writer has copied the entry: its data is freed and workers may go further ahead.
  void release(std::size_t index);

 private:
  struct Slot {
    EntryInput input;
    bool done = false;
    bool released = false;
    std::optional<AppError> failure;
    DeflatedEntry result;
  };
  void work();
  std::size_t claim_next();  // with mutex_ held
  void store(std::size_t index, Result<DeflatedEntry> deflated);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;
  std::uint64_t in_flight_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> workers_;  // last: joined before the rest is destroyed
};

}  // namespace kestrum
