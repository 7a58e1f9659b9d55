// BufferIndex: the records of a stream by a nonzero key (a buffer handle or
// a memory address), in an open-addressing table with linear probing. Every
// operation takes constant time on average; the table grows and shrinks with
// the number of entries, and a growth that cannot get memory fails softly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

struct StreamBuffer;

class BufferIndex {
public:
    BufferIndex() noexcept = default;
    ~BufferIndex();
    BufferIndex(const BufferIndex&) = delete;
    BufferIndex& operator=(const BufferIndex&) = delete;

    std::size_t size() const noexcept { return size_; }
    // The record stored under `key`, or null (also for key 0).
    StreamBuffer* find(uintptr_t key) const noexcept;
    // Room for one more entry; false if memory cannot be had.
    bool reserveOne() noexcept;
    // Stores `value` under a key not yet present, after reserveOne().
    void insert(uintptr_t key, StreamBuffer* value) noexcept;
    // Removes the entry of `key` if there is one.
    void erase(uintptr_t key) noexcept;
    void clear() noexcept;

private:
    struct Entry {
        uintptr_t key; // 0: empty
        StreamBuffer* value;
    };

    std::size_t home(uintptr_t key) const noexcept;
    // Moves every entry into a new table of `capacity` (a power of two);
    // false, changing nothing, when it cannot be allocated.
    bool rehash(std::size_t capacity) noexcept;

    Entry* entries_ = nullptr;
    std::size_t capacity_ = 0; // 0 or a power of two
    std::size_t size_ = 0;
};

} // namespace qz
