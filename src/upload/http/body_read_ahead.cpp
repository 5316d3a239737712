/*
 * A ring of slots carries body bytes from the reading thread to the thread that calls take(). The
 * reader fills a slot and shows it to the observer without the lock, then publishes it by raising
 * ready_ under mutex_; take() empties the head slot and lowers ready_ to give it back. The reader
 * keeps its own position and take() moves head_, so both go round the ring in the same order.
 */
#include "upload/http/body_read_ahead.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace kestrum::http {

BodyReadAhead::BodyReadAhead(Source source, const Observer& observer, std::size_t chunk_bytes)
    : source_(std::move(source)), observer_(observer), chunk_bytes_(chunk_bytes) {}

BodyReadAhead::~BodyReadAhead() { stop(); }

void BodyReadAhead::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  slot_free_.notify_all();
  // The join makes the reader's last writes visible to the caller, and joinable() is false
  // afterwards, so the destructor can run this again.
  if (reader_.joinable()) reader_.join();
}

std::optional<std::size_t> BodyReadAhead::take(char* into, std::size_t capacity) {
  std::unique_lock lock(mutex_);
  // Once stop() has joined the thread, stopping_ is what keeps a later take() from starting a
  // second reader.
  if (!reader_.joinable() && !stopping_ && !failed_ && !ended_) {
    // Started by the first demand for body bytes: nothing is read, hashed or reported for a
    // request whose connection never came up.
    try {
      reader_ = std::thread([this] { read_loop(); });
      pthread_setname_np(reader_.native_handle(), "upload-read");
    } catch (const std::system_error& error) {
      failed_ = true;
      failure_ = std::string("the body's reading thread could not start: ") + error.what();
    }
  }
  if (ready_ == 0 && !failed_ && !ended_) {
    sender_waiting_ = true;
    slot_ready_.wait(lock, [&] { return ready_ >= kWakeBatch || failed_ || ended_; });
    sender_waiting_ = false;
  }
  // Slots published before the end or a failure are delivered first; the outcome shows only when
  // the ring is empty.
  if (ready_ == 0) {
    if (failed_) return std::nullopt;
    return 0;
  }
  // The sender owns the head slot until it hands it back: copy without the lock.
  Slot& slot = slots_[head_];
  lock.unlock();
  // A full slot of 65,536 bytes read with a capacity of 16,384 takes four calls, and only the
  // fourth gives the slot back.
  const std::size_t size = std::min(capacity, slot.size - slot.taken);
  std::memcpy(into, slot.bytes.get() + slot.taken, size);
  slot.taken += size;
  if (slot.taken == slot.size) {
    lock.lock();
    head_ = (head_ + 1) % kSlots;
    --ready_;
    const bool wake = reader_waiting_ && kSlots - ready_ >= kWakeBatch;
    lock.unlock();
    if (wake) slot_free_.notify_one();
  }
  return size;
}

void BodyReadAhead::read_loop() {
  std::size_t next = 0;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (ready_ == kSlots && !stopping_) {
        reader_waiting_ = true;
        slot_free_.wait(lock, [&] { return kSlots - ready_ >= kWakeBatch || stopping_; });
        reader_waiting_ = false;
      }
      if (stopping_) return;
    }
    // A free slot belongs to the reader alone until it is published.
    Slot& slot = slots_[next];
    if (!slot.bytes) {
      try {
        slot.bytes = std::make_unique_for_overwrite<char[]>(kSlotBytes);
      } catch (const std::bad_alloc&) {
        {
          std::lock_guard lock(mutex_);
          failed_ = true;
          failure_ = "no memory for the body's reading buffers";
        }
        slot_ready_.notify_one();
        return;
      }
    }
    const std::optional<std::size_t> got = source_(slot.bytes.get(), kSlotBytes);
    bool observed = true;
    if (got && *got > 0 && observer_) {
      try {
        // With chunks of 4,096, a last read of 10,000 bytes is observed as 4,096, 4,096 and 1,808.
        for (std::size_t offset = 0; offset < *got; offset += chunk_bytes_) {
          const std::size_t size = std::min(chunk_bytes_, *got - offset);
          observer_(std::as_bytes(std::span<const char>(slot.bytes.get() + offset, size)));
        }
      } catch (...) {
        // An exception leaving the thread's function would end the process, so it becomes a
        // failure and this slot is never published.
        observed = false;
      }
    }
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (!got || !observed) {
        failed_ = true;
        if (!observed) failure_ = "the chunk observer failed";
      } else if (*got == 0) {
        ended_ = true;
      } else {
        slot.size = *got;
        slot.taken = 0;
        ++ready_;
        next = (next + 1) % kSlots;
      }
      wake = sender_waiting_ && (ready_ >= kWakeBatch || failed_ || ended_);
    }
    if (wake) slot_ready_.notify_one();
    if (!got || !observed || *got == 0) return;
  }
}

}  // namespace kestrum::http
