// StreamBuffer: one announced buffer of a data stream, with the description
// of the frame last delivered into it; BufferQueue: the stream's input and
// output queues, linked through the records themselves so that queueing
// never allocates; BufferArray: a growable array of record pointers whose
// growth reports failure instead of throwing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace qz {

struct StreamBuffer;

// Membership of a record in one queue; guarded by that queue's lock.
struct QueueLink {
    StreamBuffer* prev = nullptr;
    StreamBuffer* next = nullptr;
    bool linked = false;
};

struct StreamBuffer {
    // Fixed from announce to revoke.
    void* base = nullptr;
    std::size_t size = 0;
    void* userPointer = nullptr;
    uintptr_t handle = 0;
    std::size_t serial = 0; // handle = serial * 16 + 6
    bool allocatedByProducer = false;

    // The delivered frame: written by the acquisition thread on delivery and
    // by queueing, read by buffer queries without a queue lock. Each field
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
    // Set under inputLock when the acquisition thread takes the buffer;
    // cleared when its frame request fails, or under outputLock once the
    // buffer is in the output queue. While set, the record must stay.
    std::atomic<bool> isAcquiring{false};

    QueueLink inputLink;  // inputLock
    QueueLink outputLink; // outputLock

    // Clears the frame description before a new fill.
    void prepareForFill() noexcept
    {
        isQueued.store(true, std::memory_order_relaxed);
        newData.store(false, std::memory_order_relaxed);
        sizeFilled.store(0, std::memory_order_relaxed);
        width.store(0, std::memory_order_relaxed);
        height.store(0, std::memory_order_relaxed);
        timestamp.store(0, std::memory_order_relaxed);
        frameId.store(0, std::memory_order_relaxed);
        pixelFormat.store(0, std::memory_order_relaxed);
        timestampNs.store(0, std::memory_order_relaxed);
    }
};

// First-in first-out list of records through their `Link` member. The
// owner's lock guards every call.
template <QueueLink StreamBuffer::*Link>
class BufferQueue {
public:
    StreamBuffer* front() const noexcept { return head_; }
    std::size_t size() const noexcept { return size_; }
    static bool contains(const StreamBuffer* b) noexcept { return (b->*Link).linked; }

    void pushBack(StreamBuffer* b) noexcept
    {
        QueueLink& link = b->*Link;
        link.prev = tail_;
        link.next = nullptr;
        link.linked = true;
        if (tail_ != nullptr)
            (tail_->*Link).next = b;
        else
            head_ = b;
        tail_ = b;
        ++size_;
    }

    // Unlinks b if it is in the queue; true if it was.
    bool remove(StreamBuffer* b) noexcept
    {
        QueueLink& link = b->*Link;
        if (!link.linked)
            return false;
        if (link.prev != nullptr)
            (link.prev->*Link).next = link.next;
        else
            head_ = link.next;
        if (link.next != nullptr)
            (link.next->*Link).prev = link.prev;
        else
            tail_ = link.prev;
        link = QueueLink{};
        --size_;
        return true;
    }

    void clear() noexcept
    {
        while (head_ != nullptr)
            remove(head_);
    }

private:
    StreamBuffer* head_ = nullptr;
    StreamBuffer* tail_ = nullptr;
    std::size_t size_ = 0;
};

// Growable array of record pointers; growth fails softly.
class BufferArray {
public:
    BufferArray() noexcept = default;
    ~BufferArray() { delete[] items_; }
    BufferArray(const BufferArray&) = delete;
    BufferArray& operator=(const BufferArray&) = delete;

    std::size_t size() const noexcept { return size_; }
    StreamBuffer* operator[](std::size_t i) const noexcept { return items_[i]; }
    StreamBuffer*& operator[](std::size_t i) noexcept { return items_[i]; }

    // Room for `count` entries; false if memory cannot be had.
    bool reserve(std::size_t count) noexcept
    {
        if (count <= capacity_)
            return true;
        std::size_t capacity = capacity_ < 8 ? 8 : capacity_;
        while (capacity < count) {
            if (capacity > static_cast<std::size_t>(-1) / 2 / sizeof(StreamBuffer*))
                return false;
            capacity *= 2;
        }
        auto* items = new (std::nothrow) StreamBuffer*[capacity];
        if (items == nullptr)
            return false;
        if (size_ != 0)
            std::memcpy(items, items_, size_ * sizeof(StreamBuffer*));
        delete[] items_;
        items_ = items;
        capacity_ = capacity;
        return true;
    }

    // Appends after reserve(size() + 1) succeeded.
    void pushBack(StreamBuffer* b) noexcept { items_[size_++] = b; }

    // Removes entry i, closing up the later ones.
    void eraseAt(std::size_t i) noexcept
    {
        std::memmove(items_ + i, items_ + i + 1, (size_ - i - 1) * sizeof(StreamBuffer*));
        --size_;
    }

    void clear() noexcept { size_ = 0; }

private:
    StreamBuffer** items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace qz
