#include "files/entry_compressor.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <cerrno>
#include <system_error>

#include "core/error_catalogue.h"
#include "core/file_system.h"
#include "files/deflate_join.h"

namespace kestrum {
namespace {

constexpr int kDeflateLevel = 6;

std::size_t pieces_for(std::uint64_t size) {
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, (size + kDeflatePieceBytes - 1) / kDeflatePieceBytes));
}

// `size` bytes at `offset`, fewer where the file now ends.
Result<std::size_t> read_piece(int fd, std::uint64_t offset, std::size_t size, char* into,
                               const std::filesystem::path& path) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = file_system().pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(io_error_from_errno("read", path, errno));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// A zlib stream whose window holds 2^bits bytes and whose tables are sized to it. For an
// input no longer than its window, every match a full window would find is found; a
// whole-buffer compressor prepares tables for any input on every call, which costs more
// than deflating a small file.
class ZlibDeflater {
 public:
  explicit ZlibDeflater(int bits) {
    ok_ = deflateInit2(&stream_, kDeflateLevel, Z_DEFLATED, -bits, std::clamp(bits - 6, 1, 8), Z_DEFAULT_STRATEGY) ==
          Z_OK;
  }
  ~ZlibDeflater() {
    if (ok_) deflateEnd(&stream_);
  }
  ZlibDeflater(const ZlibDeflater&) = delete;
  ZlibDeflater& operator=(const ZlibDeflater&) = delete;

  // A complete stream, or with `joinable` one left open by a sync flush.
  Result<std::string> deflate(std::string_view bytes, bool joinable) {
    if (!ok_ || deflateReset(&stream_) != Z_OK) return fail(archive_error("deflate could not start"));
    // The bound covers a finished stream; a sync flush adds its empty stored block.
    std::string out(deflateBound(&stream_, static_cast<uLong>(bytes.size())) + 16, '\0');
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_.avail_in = static_cast<uInt>(bytes.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    const int status = ::deflate(&stream_, joinable ? Z_SYNC_FLUSH : Z_FINISH);
    const bool done = joinable ? status == Z_OK && stream_.avail_in == 0 && stream_.avail_out != 0
                               : status == Z_STREAM_END;
    if (!done) return fail(archive_error("deflate failed"));
    out.resize(out.size() - stream_.avail_out);
    return out;
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// Up to this size an input is deflated by a ZlibDeflater sized to it.
constexpr int kSmallInputBits = 14;
constexpr int kFullWindowBits = 15;

}  // namespace

// What one thread needs to deflate pieces: compressors and buffers it reuses.
class EntryCompressor::Scratch {
 public:
  Scratch() : compressor_(libdeflate_alloc_compressor(kDeflateLevel)) {}
  ~Scratch() {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string input;

  // `bytes` deflated whole: one complete stream, or with `joinable` one that another
  // stream's bytes may follow.
  Result<std::string> deflate(std::string_view bytes, bool joinable) {
    if (bytes.size() <= (std::size_t{1} << kSmallInputBits)) {
      return zlib(std::max(9, static_cast<int>(std::bit_width(bytes.size())))).deflate(bytes, joinable);
    }
    if (compressor_ == nullptr) return fail(archive_error("deflate could not start"));
    output_.resize(libdeflate_deflate_compress_bound(compressor_, bytes.size()));
    const std::size_t size =
        libdeflate_deflate_compress(compressor_, bytes.data(), bytes.size(), output_.data(), output_.size());
    if (size == 0) return fail(archive_error("deflate failed"));
    std::string deflated(output_.data(), size);
    if (!joinable || make_joinable(deflated)) return deflated;
    // Not expected from a valid stream; zlib's sync flush leaves the piece open instead.
    return zlib(kFullWindowBits).deflate(bytes, true);
  }

 private:
  libdeflate_compressor* compressor_;
  std::string output_;
  ZlibDeflater& zlib(int bits) {
    auto& made = zlib_[static_cast<std::size_t>(bits - 9)];
    if (!made) made = std::make_unique<ZlibDeflater>(bits);
    return *made;
  }

  std::array<std::unique_ptr<ZlibDeflater>, kFullWindowBits - 9 + 1> zlib_;
};

std::uint64_t EntryCompressor::window_bytes(unsigned threads) {
  // Each worker may hold a piece being deflated and one waiting for the writer.
  return (2 * std::uint64_t{std::max(threads, 1u)} + 1) * kDeflatePieceBytes;
}

EntryCompressor::EntryCompressor(std::vector<EntryInput> inputs, unsigned threads) : window_(window_bytes(threads)) {
  entries_.reserve(inputs.size());
  for (auto& input : inputs) {
    Entry entry;
    entry.input = std::move(input);
    if (entry.input.path.empty()) {
      entry.size = entry.input.bytes.size();
      entry.piece_count = pieces_for(entry.size);
    }
    entry.slots.reserve(std::max<std::size_t>(entry.piece_count, 1));
    entries_.push_back(std::move(entry));
  }
  if (entries_.empty()) return;
  for (unsigned i = 0; i < threads; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers only slow packing down: wait() deflates what none claims
    }
  }
}

EntryCompressor::~EntryCompressor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

bool EntryCompressor::can_claim(bool ignore_window) const {
  if (next_entry_ == entries_.size()) return false;
  const Entry& entry = entries_[next_entry_];
  // Later pieces of a file wait until its first piece has opened it and knows its size.
  if (next_piece_ > 0 && entry.piece_count == 0) return false;
  if (ignore_window || in_flight_ == 0) return true;
  return in_flight_ + next_cost() <= window_;
}

std::uint64_t EntryCompressor::next_cost() const {
  const Entry& entry = entries_[next_entry_];
  // A file not opened yet counts as a whole piece until its size is known.
  if (entry.piece_count == 0) return kDeflatePieceBytes;
  const std::uint64_t begin = std::uint64_t{next_piece_} * kDeflatePieceBytes;
  return std::min(kDeflatePieceBytes, entry.size > begin ? entry.size - begin : 0);
}

std::uint64_t EntryCompressor::entry_size(std::size_t index) {
  std::lock_guard lock(mutex_);
  return entries_[index].size;
}

std::uint64_t EntryCompressor::most_held_bytes() {
  std::lock_guard lock(mutex_);
  return most_in_flight_;
}

EntryCompressor::Claim EntryCompressor::claim_next() {
  Entry& entry = entries_[next_entry_];
  const Claim claim{next_entry_, next_piece_};
  Slot& slot = entry.slots.emplace_back();
  slot.cost = next_cost();
  in_flight_ += slot.cost;
  most_in_flight_ = std::max(most_in_flight_, in_flight_);
  ++next_piece_;
  finish_claims_of(next_entry_);
  return claim;
}

void EntryCompressor::finish_claims_of(std::size_t index) {
  const Entry& entry = entries_[index];
  if (index == next_entry_ && entry.piece_count != 0 && next_piece_ >= entry.piece_count) {
    ++next_entry_;
    next_piece_ = 0;
  }
}

void EntryCompressor::work() {
  Scratch scratch;
  while (true) {
    Claim claim{};
    {
      std::unique_lock lock(mutex_);
      // Claims stay in order, so the piece the writer waits for is always claimed first.
      changed_.wait(lock, [&] { return stopping_ || next_entry_ == entries_.size() || can_claim(false); });
      if (stopping_ || next_entry_ == entries_.size()) return;
      claim = claim_next();
    }
    run(claim, scratch);
  }
}

Result<OpenedFile> EntryCompressor::open_file(const std::filesystem::path& path) {
  // Files come folder by folder: the folder is opened once for all of its files.
  const std::filesystem::path name = path.filename();
  std::filesystem::path folder = path.parent_path();
  if (name.empty() || folder.empty()) return open_regular_file(path);
  std::lock_guard lock(folder_mutex_);
  if (folder.native() != open_folder_path_.native()) {
    open_folder_ = open_folder(folder);
    open_folder_path_ = std::move(folder);
  }
  // A folder that cannot be opened: the file's own open says why.
  if (!open_folder_.valid()) return open_regular_file(path);
  return open_regular_file_at(open_folder_.get(), name.c_str(), path);
}

Result<void> EntryCompressor::open_entry(std::size_t index) {
  Entry& entry = entries_[index];
  auto opened = open_file(entry.input.path);
  std::lock_guard lock(mutex_);
  in_flight_ -= entry.slots.front().cost;
  if (!opened) {
    // Nothing more is read from it: the entry fails at its first piece.
    entry.piece_count = 1;
    entry.slots.front().cost = 0;
  } else {
    entry.size = static_cast<std::uint64_t>(opened->status.st_size);
    entry.piece_count = pieces_for(entry.size);
    // Only the first slot exists yet, and nobody holds it outside the lock.
    entry.slots.reserve(entry.piece_count);
    entry.fd = std::move(opened->fd);
    entry.slots.front().cost = std::min(kDeflatePieceBytes, entry.size);
    in_flight_ += entry.slots.front().cost;
  }
  finish_claims_of(index);
  changed_.notify_all();
  if (!opened) return fail(std::move(opened).error());
  return {};
}

Result<DeflatedPiece> EntryCompressor::deflate_piece(const Claim& claim, Scratch& scratch) {
  Entry& entry = entries_[claim.entry];
  // The size, the piece count and the descriptor were set under the lock before any
  // later piece could be claimed, and do not change after.
  if (!entry.input.path.empty() && claim.piece == 0) KESTRUM_TRY(open_entry(claim.entry));
  const std::uint64_t begin = std::uint64_t{claim.piece} * kDeflatePieceBytes;
  const auto length = static_cast<std::size_t>(std::min(kDeflatePieceBytes, entry.size - begin));
  std::string_view bytes;
  if (entry.input.path.empty()) {
    bytes = entry.input.bytes.substr(static_cast<std::size_t>(begin), length);
  } else {
    scratch.input.resize(length);
    const std::size_t got =
        KESTRUM_TRY(read_piece(entry.fd.get(), begin, length, scratch.input.data(), entry.input.path));
    // The file was cut since it was opened. Pieces read before the cut are whole, those read
    // after it short or empty, and joined they would make an entry whose CRC vouches for
    // bytes the file never held in that order: the file is packed as opened, or not at all.
    if (got < length) {
      return fail(io_error("the file " + entry.input.path.string() + " became shorter than the " +
                           std::to_string(entry.size) + " bytes it had when it was opened for packing"));
    }
    bytes = std::string_view(scratch.input.data(), got);
  }
  DeflatedPiece piece;
  piece.last = claim.piece + 1 == entry.piece_count;
  piece.deflated = KESTRUM_TRY(scratch.deflate(bytes, !piece.last));
  piece.size = bytes.size();
  piece.crc = libdeflate_crc32(0, bytes.data(), bytes.size());
  return piece;
}

void EntryCompressor::run(const Claim& claim, Scratch& scratch) {
  Result<DeflatedPiece> deflated = deflate_piece(claim, scratch);
  UniqueFd finished_file;  // closed outside the lock
  {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[claim.entry];
    Slot& slot = entry.slots[claim.piece];
    if (deflated) {
      slot.result = std::move(*deflated);
    } else {
      slot.failure = std::move(deflated).error();
    }
    slot.done = true;
    const bool all_read = std::all_of(entry.slots.begin(), entry.slots.end(), [](const Slot& s) { return s.done; });
    if (entry.slots.size() == entry.piece_count && all_read) finished_file = std::move(entry.fd);
  }
  changed_.notify_all();
}

Result<const DeflatedPiece*> EntryCompressor::wait(std::size_t index, std::size_t piece) {
  std::unique_lock lock(mutex_);
  const auto claimed = [&] {
    return index < next_entry_ || (index == next_entry_ && piece < next_piece_);
  };
  while (!claimed() || !entries_[index].slots[piece].done) {
    if (claimed() || !can_claim(true)) {
      changed_.wait(lock);
      continue;
    }
    // Unclaimed: no worker could start, or the window is full of pieces not released.
    const Claim next = claim_next();
    lock.unlock();
    // Made once, on the first piece this thread has to deflate.
    if (!waiter_scratch_) waiter_scratch_ = std::make_unique<Scratch>();
    run(next, *waiter_scratch_);
    lock.lock();
  }
  const Slot& slot = entries_[index].slots[piece];
  if (slot.failure) return fail(*slot.failure);
  return &slot.result;
}

void EntryCompressor::release(std::size_t index, std::size_t piece) {
  {
    std::lock_guard lock(mutex_);
    Slot& slot = entries_[index].slots[piece];
    if (!slot.done || slot.released) return;
    slot.released = true;
    in_flight_ -= slot.cost;
    std::string().swap(slot.result.deflated);
  }
  changed_.notify_all();
}

}  // namespace kestrum
