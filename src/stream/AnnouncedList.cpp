/*
 * Stores records in an array where a removal leaves a null, and keeps a Fenwick tree of occupied
 * slots so that a lookup by index can skip the nulls. A record carries its own slot number in
 * position, which pushBack sets, remove relies on and compact rewrites. A pushBack needs a
 * successful reserveOne before it, which makes room through compact; remove also compacts once
 * holes outnumber records by a margin.
 */
#include "stream/AnnouncedList.h"

#include <new>

#include "stream/StreamBuffer.h"

namespace qz {

namespace {

constexpr std::size_t kMinCapacity = 8;
// Holes tolerated beyond the number of records before a removal compacts.
constexpr std::size_t kHoleSlack = 16;

} // namespace

// Frees the arrays alone; DataStreamModule frees the records through forEach beforehand.
AnnouncedList::~AnnouncedList()
{
    delete[] items_;
    delete[] tree_;
}

void AnnouncedList::addToTree(std::size_t position, std::ptrdiff_t delta) noexcept
{
    // Adding the lowest set bit climbs to the next node that covers this slot: with capacity 8,
    // position 4 updates nodes 5, 6 and 8.
    for (std::size_t i = position + 1; i <= capacity_; i += i & (~i + 1))
        tree_[i] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(tree_[i]) + delta);
}

void AnnouncedList::rebuildTree() noexcept
{
    for (std::size_t i = 0; i <= capacity_; ++i)
        tree_[i] = 0;
    // Ascending order makes a node's sum complete before its parent receives it, so one pass is
    // enough.
    for (std::size_t i = 1; i <= capacity_; ++i) {
        if (i <= end_ && items_[i - 1] != nullptr)
            tree_[i] += 1;
        const std::size_t parent = i + (i & (~i + 1));
        if (parent <= capacity_)
            tree_[parent] += tree_[i];
    }
}

bool AnnouncedList::compact(std::size_t capacity) noexcept
{
    StreamBuffer** items = items_;
    std::size_t* tree = tree_;
    if (capacity != capacity_) {
        items = new (std::nothrow) StreamBuffer*[capacity];
        tree = new (std::nothrow) std::size_t[capacity + 1];
        if (items == nullptr || tree == nullptr) {
            delete[] items;
            delete[] tree;
            return false;
        }
    }
    std::size_t next = 0;
    // Works in place too, because next never passes p and so no unread record is overwritten.
    for (std::size_t p = 0; p < end_; ++p) {
        if (StreamBuffer* b = items_[p]) {
            b->position = next;
            items[next++] = b;
        }
    }
    if (items != items_) {
        delete[] items_;
        delete[] tree_;
        items_ = items;
        tree_ = tree;
        capacity_ = capacity;
    }
    // Set before the rebuild, which uses end_ to ignore stale pointers left beyond it.
    end_ = next;
    rebuildTree();
    return true;
}

bool AnnouncedList::reserveOne() noexcept
{
    if (end_ < capacity_)
        return true;
    // Full: close the holes in place when they are at least half of the
    // array, else grow (which closes them as well).
    if (capacity_ != 0 && (capacity_ - live_) * 2 >= capacity_)
        return compact(capacity_);
    const std::size_t capacity = capacity_ == 0 ? kMinCapacity : capacity_ * 2;
    if (capacity < capacity_ || capacity > static_cast<std::size_t>(-1) / sizeof(std::size_t) - 1)
        return false;
    return compact(capacity);
}

void AnnouncedList::pushBack(StreamBuffer* b) noexcept
{
    b->position = end_;
    items_[end_++] = b;
    ++live_;
    addToTree(b->position, 1);
}

void AnnouncedList::remove(StreamBuffer* b) noexcept
{
    items_[b->position] = nullptr;
    addToTree(b->position, -1);
    --live_;
    // Trailing holes need no compaction.
    while (end_ > 0 && items_[end_ - 1] == nullptr)
        --end_;
    // With 2 records left and end_ at 21, the 19 holes exceed 18, so a capacity of 32 shrinks to
    // 8.
    const std::size_t holes = end_ - live_;
    if (holes > live_ + kHoleSlack) {
        // Shrinks the array when it is mostly empty; a failed allocation
        // compacts in place instead.
        const std::size_t wanted = live_ * 4 > kMinCapacity ? live_ * 4 : kMinCapacity;
        if (wanted >= capacity_ || !compact(wanted))
            (void)compact(capacity_);
    }
}

StreamBuffer* AnnouncedList::at(std::size_t i) const noexcept
{
    if (end_ == live_)
        return items_[i];
    // The smallest position whose prefix count is i + 1.
    std::size_t step = 1;
    while (step * 2 <= capacity_)
        step *= 2;
    // With records at 0, 2 and 3, at(1) skips node 2, whose count is 1, and ends at position 2.
    std::size_t position = 0;
    std::size_t remaining = i + 1;
    for (; step != 0; step /= 2) {
        const std::size_t next = position + step;
        if (next <= capacity_ && tree_[next] < remaining) {
            position = next;
            remaining -= tree_[next];
        }
    }
    return items_[position];
}

void AnnouncedList::clear() noexcept
{
    delete[] items_;
    delete[] tree_;
    items_ = nullptr;
    tree_ = nullptr;
    capacity_ = 0;
    end_ = 0;
    live_ = 0;
}

} // namespace qz
