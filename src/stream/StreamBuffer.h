// StreamBuffer: one announced buffer of a data stream, with the description
// of the frame last delivered into it; BufferQueue: the stream's input and
// output queues, linked through the records themselves so that queueing
// never allocates.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qz {

struct StreamBuffer;

// Where a buffer is. Exactly one place at a time; changed only under the
// stream's queue lock.
enum class BufferPlace : uint8_t {
    Announced, // with the consumer, or never queued
    Input,     // in the input queue, possibly being filled (see `filling`)
    Output,    // in the output queue, waiting for EventGetData
};

// Membership of a record in one queue; guarded by the queue lock.
struct QueueLink {
    StreamBuffer* prev = nullptr;
    StreamBuffer* next = nullptr;
};

struct StreamBuffer {
    // Fixed from announce to revoke.
    void* base = nullptr;
    std::size_t size = 0;
    void* userPointer = nullptr;
    uintptr_t handle = 0;
    bool allocatedByProducer = false;
    // Index in the stream's announced list; kept by that list.
    std::size_t position = 0;

    // Queue state, under the stream's queue lock. `filling` is set while the
    // camera library writes into the memory: the buffer is then either first
    // in the input queue or, once a discarding flush took it out, Announced
    // with `fillDiscarded` set, and it reaches the output queue only in the
    // first case.
    BufferPlace place = BufferPlace::Announced;
    bool filling = false;
    bool fillDiscarded = false;
    QueueLink link;

    // The delivered frame: written by the acquisition thread on delivery and
    // by queueing, read by buffer queries without the queue lock. Each field
    // is consistent; a reply about a buffer being delivered may combine
    // fields of two frames.
    std::atomic<uint64_t> timestamp{0};
    std::atomic<uint64_t> timestampNs{0};
    std::atomic<uint64_t> frameId{0};
    std::atomic<uint64_t> pixelFormat{0};
    std::atomic<std::size_t> sizeFilled{0};
    std::atomic<std::size_t> width{0};
    std::atomic<std::size_t> height{0};
    std::atomic<bool> newData{false};
    std::atomic<bool> isQueued{false};
    std::atomic<bool> isAcquiring{false};
    std::atomic<bool> isIncomplete{false};

    // Clears the frame description before a new fill.
    void prepareForFill() noexcept
    {
        constexpr auto relaxed = std::memory_order_relaxed;
        isQueued.store(true, relaxed);
        newData.store(false, relaxed);
        isIncomplete.store(false, relaxed);
        sizeFilled.store(0, relaxed);
        width.store(0, relaxed);
        height.store(0, relaxed);
        timestamp.store(0, relaxed);
        frameId.store(0, relaxed);
        pixelFormat.store(0, relaxed);
        timestampNs.store(0, relaxed);
    }
};

// First-in first-out list of records through their link. A record is in at
// most one queue, so one link serves both. The owner's lock guards every
// call.
class BufferQueue {
public:
    StreamBuffer* front() const noexcept { return head_; }
    StreamBuffer* back() const noexcept { return tail_; }
    std::size_t size() const noexcept { return size_; }

    void pushBack(StreamBuffer* b) noexcept
    {
        b->link.prev = tail_;
        b->link.next = nullptr;
        if (tail_ != nullptr)
            tail_->link.next = b;
        else
            head_ = b;
        tail_ = b;
        ++size_;
    }

    // Unlinks b, which must be in this queue.
    void remove(StreamBuffer* b) noexcept
    {
        if (b->link.prev != nullptr)
            b->link.prev->link.next = b->link.next;
        else
            head_ = b->link.next;
        if (b->link.next != nullptr)
            b->link.next->link.prev = b->link.prev;
        else
            tail_ = b->link.prev;
        b->link = QueueLink{};
        --size_;
    }

    // Unlinks every record, calling visit(record) for each, front first.
    template <typename Visit>
    void drain(Visit&& visit) noexcept
    {
        while (StreamBuffer* b = head_) {
            remove(b);
            visit(b);
        }
    }

private:
    StreamBuffer* head_ = nullptr;
    StreamBuffer* tail_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace qz
