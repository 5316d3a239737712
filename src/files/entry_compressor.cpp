#include "files/entry_compressor.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

#include "files/user_file.h"

namespace kestrum {
namespace {

// Input held by claimed entries that the writer has not copied yet.
constexpr std::uint64_t kInFlightWindowBytes = 64u << 20;
constexpr std::size_t kReadBufferBytes = 8'192;
constexpr int kDeflateLevel = 6;

// One zlib stream per worker, reset between entries instead of set up again.
class Deflater {
 public:
  Deflater() { ok_ = deflateInit2(&stream_, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  Result<void> begin(DeflatedEntry& entry) {
    if (!ok_ || deflateReset(&stream_) != Z_OK) return fail(archive_error("deflate could not start"));
    entry_ = &entry;
    return {};
  }
  Result<void> add(std::string_view bytes, bool last) {
    // crc32_z of a null buffer answers the initial value: the running CRC would be lost.
    if (!bytes.empty()) {
      entry_->crc =
          static_cast<std::uint32_t>(crc32_z(entry_->crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
    }
    entry_->size += bytes.size();
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_.avail_in = static_cast<uInt>(bytes.size());
    int flush = last ? Z_FINISH : Z_NO_FLUSH;
    while (true) {
      std::array<char, 65'536> out;
      stream_.next_out = reinterpret_cast<Bytef*>(out.data());
      stream_.avail_out = static_cast<uInt>(out.size());
      int status = deflate(&stream_, flush);
      if (status == Z_STREAM_ERROR) return fail(archive_error("deflate failed"));
      entry_->deflated.append(out.data(), out.size() - stream_.avail_out);
      if (last ? status == Z_STREAM_END : (stream_.avail_in == 0 && stream_.avail_out != 0)) break;
    }
    if (last) entry_->deflated_size = entry_->deflated.size();
    return {};
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
  DeflatedEntry* entry_ = nullptr;
};

Result<DeflatedEntry> deflate_entry(Deflater& deflater, const EntryInput& input) {
  DeflatedEntry entry;
  KESTRUM_TRY(deflater.begin(entry));
  if (input.path.empty()) {
    entry.deflated.reserve(input.bytes.size() / 3 + 64);
    KESTRUM_TRY(deflater.add(input.bytes, true));
    return entry;
  }
  auto opened = KESTRUM_TRY(open_regular_file(input.path));
  // As every packed file: its bytes up to the size it has now, whatever it had when the
  // entry was added, so a file that grew meanwhile is packed whole and never read without end.
  auto remaining = static_cast<std::uint64_t>(opened.status.st_size);
  entry.deflated.reserve(static_cast<std::size_t>(std::min(remaining, kDeflateAheadMaxEntryBytes) / 3 + 64));
  std::array<char, kReadBufferBytes> buffer;
  while (remaining > 0) {
    const std::size_t got =
        KESTRUM_TRY(read_some(opened.fd.get(), buffer.data(),
                              static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining)), input.path));
    if (got == 0) break;
    remaining -= got;
    KESTRUM_TRY(deflater.add(std::string_view(buffer.data(), got), false));
  }
  KESTRUM_TRY(deflater.add({}, true));
  return entry;
}

}  // namespace

EntryCompressor::EntryCompressor(std::vector<EntryInput> inputs, unsigned threads) {
  slots_.reserve(inputs.size());
  for (auto& input : inputs) {
    Slot slot;
    slot.input = std::move(input);
    slots_.push_back(std::move(slot));
  }
  threads = std::min<unsigned>(threads, static_cast<unsigned>(slots_.size()));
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

void EntryCompressor::work() {
  Deflater deflater;
  while (true) {
    std::size_t index;
    {
      std::unique_lock lock(mutex_);
      // Claims stay in entry order, so the entry the writer waits for is always claimed first.
      changed_.wait(lock, [&] {
        return stopping_ || next_ == slots_.size() || in_flight_ == 0 ||
               in_flight_ + slots_[next_].input.size_hint <= kInFlightWindowBytes;
      });
      if (stopping_ || next_ == slots_.size()) return;
      index = claim_next();
    }
    // The input is never changed after construction; only the result needs the lock.
    store(index, deflate_entry(deflater, slots_[index].input));
  }
}

std::size_t EntryCompressor::claim_next() {
  in_flight_ += slots_[next_].input.size_hint;
  return next_++;
}

void EntryCompressor::store(std::size_t index, Result<DeflatedEntry> deflated) {
  {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[index];
    if (deflated) {
      slot.result = std::move(*deflated);
    } else {
      slot.failure = std::move(deflated).error();
    }
    slot.done = true;
  }
  changed_.notify_all();
}

Result<const DeflatedEntry*> EntryCompressor::wait(std::size_t index) {
  std::optional<Deflater> deflater;  // made only if this thread has to deflate
  std::unique_lock lock(mutex_);
  while (!slots_[index].done) {
    if (next_ > index) {
      changed_.wait(lock);
      continue;
    }
    // Unclaimed: no worker could start, or the window is full of entries not released.
    std::size_t claimed = claim_next();
    lock.unlock();
    if (!deflater) deflater.emplace();
    store(claimed, deflate_entry(*deflater, slots_[claimed].input));
    lock.lock();
  }
  const Slot& slot = slots_[index];
  if (slot.failure) return fail(*slot.failure);
  return &slot.result;
}

void EntryCompressor::release(std::size_t index) {
  {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[index];
    if (!slot.done || slot.released) return;
    slot.released = true;
    in_flight_ -= slot.input.size_hint;
    std::string().swap(slot.result.deflated);
  }
  changed_.notify_all();
}

}  // namespace kestrum
