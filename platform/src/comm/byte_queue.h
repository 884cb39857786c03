// A fixed-size byte queue: the driver's input and output queues. It never
// grows; what does not fit is refused and the caller decides what that means.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "win/types.h"

namespace platform::comm {

class ByteQueue {
  public:
    explicit ByteQueue(std::size_t capacity) : ring_(capacity) {}

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return ring_.size(); }
    std::size_t space() const { return ring_.size() - size_; }
    bool empty() const { return size_ == 0; }

    // Appends what fits; gives the count taken.
    std::size_t push(std::span<const BYTE> bytes) {
        const std::size_t count = std::min(bytes.size(), space());
        for (std::size_t i = 0; i < count; ++i) {
            ring_[(head_ + size_ + i) % ring_.size()] = bytes[i];
        }
        size_ += count;
        return count;
    }

    // Puts one byte before the first; false when the queue is full.
    bool pushFront(BYTE byte) {
        if (space() == 0) {
            return false;
        }
        head_ = (head_ + ring_.size() - 1) % ring_.size();
        ring_[head_] = byte;
        ++size_;
        return true;
    }

    // Moves up to out.size() bytes from the head into out; gives the count.
    std::size_t pop(std::span<BYTE> out) {
        const std::size_t count = std::min(out.size(), size_);
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = ring_[(head_ + i) % ring_.size()];
        }
        drop(count);
        return count;
    }

    // The bytes from the head up to the end of the storage or of the queue.
    std::span<const BYTE> front() const {
        const std::size_t run = std::min(size_, ring_.size() - head_);
        return {ring_.data() + head_, run};
    }

    void drop(std::size_t count) {
        count = std::min(count, size_);
        if (count == 0) {
            return;
        }
        head_ = (head_ + count) % ring_.size();
        size_ -= count;
    }

    void clear() {
        head_ = 0;
        size_ = 0;
    }

  private:
    std::vector<BYTE> ring_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

} // namespace platform::comm
