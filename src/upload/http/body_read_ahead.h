// Reads a streamed body ahead of the sending thread, on a thread of its own, and shows each
// chunk to the observer there before the chunk can be handed to libcurl. The per-chunk work
// of an upload (its SHA-256, its progress event) then runs beside the TLS writes instead of
// between them, and every chunk is still observed before it is sent, in file order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

namespace kestrum::http {

class BodyReadAhead {
 public:
  // Fills `buffer` with the next bytes of the body: how many (0 at its end), or nothing when
  // the body cannot go on (the source keeps the reason). Called on the reading thread only.
  using Source = std::function<std::optional<std::size_t>(char* buffer, std::size_t capacity)>;
  using Observer = std::function<void(std::span<const std::byte> chunk)>;

  // `chunk_bytes` divides the reading buffers' size; the observer (kept by reference, so it
  // must outlive this object) sees chunks of at most that many bytes. Nothing is read before
  // the first take().
  BodyReadAhead(Source source, const Observer& observer, std::size_t chunk_bytes);
  ~BodyReadAhead();  // stops the reader and waits for it
  BodyReadAhead(const BodyReadAhead&) = delete;
  BodyReadAhead& operator=(const BodyReadAhead&) = delete;

  // Copies up to `capacity` observed bytes into `into`, waiting for the reader when none are
  // ready: how many, 0 at the end of the body, or nothing once the source failed (it knows
  // why) or failure() has a text (the observer threw, the thread could not start).
  std::optional<std::size_t> take(char* into, std::size_t capacity);
  // Stops the reader and waits for it; what the source recorded may then be read safely.
  void stop();
  // Why the body stopped when the source did not say; empty otherwise. After stop().
  const std::string& failure() const { return failure_; }

 private:
  // Eight buffers of 64 KiB in flight (small enough to be hashed and copied from the cache),
  // and a side that had to wait sleeps until half of them are ready for it, so that the
  // threads wake each other once per 256 KiB, not once per buffer. The progress reported
  // never runs more than 512 KiB ahead of what libcurl took.
  static constexpr std::size_t kSlots = 8;
  static constexpr std::size_t kSlotBytes = 64 * 1024;
  static constexpr std::size_t kWakeBatch = kSlots / 2;

  struct Slot {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t taken = 0;
  };

  void read_loop();

  Source source_;
  const Observer& observer_;
  const std::size_t chunk_bytes_;
  Slot slots_[kSlots];

  mutable std::mutex mutex_;
  std::condition_variable slot_free_;
  std::condition_variable slot_ready_;
  std::size_t head_ = 0;   // the slot the sender takes from next
  std::size_t ready_ = 0;  // slots filled and observed, from head_ on
  bool sender_waiting_ = false;
  bool reader_waiting_ = false;
  bool ended_ = false;
  bool failed_ = false;
  std::string failure_;
  bool stopping_ = false;
  std::thread reader_;
};

}  // namespace kestrum::http
