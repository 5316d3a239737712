// Deflates archive entries ahead of the ZIP writer on worker threads. Every entry is cut
// into pieces of at most kDeflatePieceBytes, each deflated whole at level 6 and claimed
// in entry order; the pieces of one entry join into one deflate stream. What the
// compressor holds (pieces read, deflated and not yet copied by the writer) is bounded by
// a window that depends on the number of threads, never on the sizes in the tree.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.h"
#include "core/safe_open.h"

namespace kestrum {

// Entries up to this size are one piece; larger ones are deflated in pieces of this size
// on several threads at once.
inline constexpr std::uint64_t kDeflatePieceBytes = 512u << 10;

struct EntryInput {
  std::filesystem::path path;  // a file, opened once without following a link ...
  std::string_view bytes;      // ... or bytes in memory (when path is empty)
};

struct DeflatedPiece {
  std::string deflated;  // raw deflate data; the last piece ends the stream
  std::uint64_t size = 0;
  std::uint32_t crc = 0;  // of this piece's bytes alone
  bool last = false;
};

class EntryCompressor {
 public:
  // Starts up to `threads` workers; with none (or none the system would start) wait()
  // deflates every piece itself.
  EntryCompressor(std::vector<EntryInput> inputs, unsigned threads);
  ~EntryCompressor();  // stops claiming and joins the workers
  EntryCompressor(const EntryCompressor&) = delete;
  EntryCompressor& operator=(const EntryCompressor&) = delete;

  // Piece `piece` of entry `entry`, deflated (called from one thread: the writer's); the pointer stays valid until release().
  // A file is packed as it is when first opened here: its bytes up to the size it has
  // then (bytes added later are left out); one that turns out shorter than that fails its
  // piece with IO_ERROR naming it. When no worker has claimed the piece yet, the caller deflates it (and any
  // unclaimed piece before it), so a wait always ends, even without releases.
  Result<const DeflatedPiece*> wait(std::size_t entry, std::size_t piece);
  // The size of entry `entry` (a file's when it was opened), once its first piece is done.
  std::uint64_t entry_size(std::size_t entry);
  // The writer has copied the piece: its data is freed and workers may go further ahead.
  void release(std::size_t entry, std::size_t piece);

  // The most input bytes claimed and not released at once, for `threads` workers (the
  // waiting thread may go past it only to deflate the piece it waits for).
  static std::uint64_t window_bytes(unsigned threads);
  // The most input bytes that were claimed and not released at once so far.
  std::uint64_t most_held_bytes();

 private:
  struct Slot {
    std::uint64_t cost = 0;  // input bytes counted in the window
    bool done = false;
    bool released = false;
    std::optional<AppError> failure;
    DeflatedPiece result;
  };
  struct Entry {
    EntryInput input;
    std::uint64_t size = 0;
    std::size_t piece_count = 0;  // 0 until a file is opened
    UniqueFd fd;                  // a file of several pieces, shared by their readers
    // Claimed pieces, in order; reserved for every piece before the first is claimed
    // (a file: when it is opened), so a slot never moves.
    std::vector<Slot> slots;
  };
  struct Claim {
    std::size_t entry;
    std::size_t piece;
  };
  class Scratch;  // a thread's compressor and buffers

  void work();
  bool can_claim(bool ignore_window) const;  // with mutex_ held
  std::uint64_t next_cost() const;           // with mutex_ held, a piece left to claim
  Claim claim_next();                        // with mutex_ held, can_claim() true
  void run(const Claim& claim, Scratch& scratch);
  Result<DeflatedPiece> deflate_piece(const Claim& claim, Scratch& scratch);
  Result<void> open_entry(std::size_t index);
  Result<OpenedFile> open_file(const std::filesystem::path& path);
  void finish_claims_of(std::size_t index);  // with mutex_ held

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
  std::size_t next_entry_ = 0;
  std::size_t next_piece_ = 0;
  std::uint64_t in_flight_ = 0;
  std::uint64_t most_in_flight_ = 0;
  std::uint64_t window_ = 0;
  bool stopping_ = false;
  std::unique_ptr<Scratch> waiter_scratch_;  // for the one thread that calls wait()
  std::mutex folder_mutex_;                   // guards the folder of the last file opened
  std::filesystem::path open_folder_path_;
  UniqueFd open_folder_;
  std::vector<std::jthread> workers_;  // last: joined before the rest is destroyed
};

}  // namespace kestrum
