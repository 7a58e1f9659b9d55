/*
 * Hashes a key to a home slot and walks forward, wrapping at the end, until the key or an empty
 * slot turns up. The walks end because reserveOne, which must succeed before an insert, keeps at
 * least half the slots empty. Growth and shrinking both go through rehash, which inserts the
 * entries anew.
 */
#include "stream/BufferIndex.h"

#include <new>

namespace qz {

namespace {

constexpr std::size_t kMinCapacity = 16;

} // namespace

BufferIndex::~BufferIndex() { delete[] entries_; }

std::size_t BufferIndex::home(uintptr_t key) const noexcept
{
    // Fibonacci hashing spreads the regular handle and address patterns.
    const uint64_t mixed = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull;
    // Handles differ by multiples of 16, so the low four bits of their products are equal; folding
    // in higher bits keeps a 16-slot table from giving them all one home.
    return static_cast<std::size_t>(mixed ^ (mixed >> 29)) & (capacity_ - 1);
}

StreamBuffer* BufferIndex::find(uintptr_t key) const noexcept
{
    if (key == 0 || size_ == 0)
        return nullptr;
    for (std::size_t i = home(key);; i = (i + 1) & (capacity_ - 1)) {
        if (entries_[i].key == key)
            return entries_[i].value;
        if (entries_[i].key == 0)
            return nullptr;
    }
}

bool BufferIndex::rehash(std::size_t capacity) noexcept
{
    auto* entries = new (std::nothrow) Entry[capacity];
    if (entries == nullptr)
        return false;
    for (std::size_t i = 0; i < capacity; ++i)
        entries[i] = Entry{0, nullptr};
    // The new table goes in first because insert works on the members and counts size_ up again
    // from zero.
    Entry* old = entries_;
    const std::size_t oldCapacity = capacity_;
    entries_ = entries;
    capacity_ = capacity;
    size_ = 0;
    for (std::size_t i = 0; i < oldCapacity; ++i) {
        if (old[i].key != 0)
            insert(old[i].key, old[i].value);
    }
    delete[] old;
    return true;
}

bool BufferIndex::reserveOne() noexcept
{
    // At most half full, so that probe sequences stay short.
    if (capacity_ != 0 && (size_ + 1) * 2 <= capacity_)
        return true;
    // Eight entries fill 16 slots to the limit; a ninth needs 18 and doubles the table to 32.
    const std::size_t capacity = capacity_ == 0 ? kMinCapacity : capacity_ * 2;
    if (capacity < capacity_ || capacity > static_cast<std::size_t>(-1) / sizeof(Entry))
        return false;
    return rehash(capacity);
}

void BufferIndex::insert(uintptr_t key, StreamBuffer* value) noexcept
{
    std::size_t i = home(key);
    while (entries_[i].key != 0)
        i = (i + 1) & (capacity_ - 1);
    entries_[i] = Entry{key, value};
    ++size_;
}

void BufferIndex::erase(uintptr_t key) noexcept
{
    if (key == 0 || size_ == 0)
        return;
    const std::size_t mask = capacity_ - 1;
    std::size_t hole = home(key);
    while (entries_[hole].key != key) {
        if (entries_[hole].key == 0)
            return;
        hole = (hole + 1) & mask;
    }
    // Backward-shift deletion: later entries of the same probe run move up,
    // so that no tombstones accumulate.
    for (std::size_t next = (hole + 1) & mask; entries_[next].key != 0; next = (next + 1) & mask) {
        // With hole 14 and next 1 of 16 slots, a home of 15 keeps the entry in place, while a home
        // of 14 moves it.
        const std::size_t want = home(entries_[next].key);
        // Movable unless its home lies cyclically in (hole, next].
        const bool homeBetween = hole <= next ? (want > hole && want <= next) : (want > hole || want <= next);
        if (!homeBetween) {
            entries_[hole] = entries_[next];
            hole = next;
        }
    }
    entries_[hole] = Entry{0, nullptr};
    // Lowered before the shrink test: 7 entries in 64 slots give 56, so the table drops to 16 and
    // stays under half full.
    --size_;
    // Memory follows the live entries; a failed shrink keeps the table.
    if (capacity_ > kMinCapacity && size_ * 8 < capacity_)
        (void)rehash(capacity_ / 4 < kMinCapacity ? kMinCapacity : capacity_ / 4);
}

void BufferIndex::clear() noexcept
{
    delete[] entries_;
    entries_ = nullptr;
    capacity_ = 0;
    size_ = 0;
}

} // namespace qz
