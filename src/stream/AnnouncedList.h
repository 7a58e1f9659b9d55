// AnnouncedList: a stream's announced records in announce order. It owns
// the records. A removal leaves a hole that a later compaction closes, so
// that it costs constant time on average; the i-th record is found through a
// Fenwick tree over the occupied positions in logarithmic time, and in
// constant time while there are no holes. Memory follows the number of
// records; growth that cannot get memory fails softly.
#pragma once

#include <cstddef>

namespace qz {

struct StreamBuffer;

class AnnouncedList {
public:
    AnnouncedList() noexcept = default;
    ~AnnouncedList();
    AnnouncedList(const AnnouncedList&) = delete;
    AnnouncedList& operator=(const AnnouncedList&) = delete;

    std::size_t size() const noexcept { return live_; }
    // Room for one more record; false if memory cannot be had.
    bool reserveOne() noexcept;
    // Appends after reserveOne(); sets the record's position.
    void pushBack(StreamBuffer* b) noexcept;
    // Takes the record out of the list (it is not freed).
    void remove(StreamBuffer* b) noexcept;
    // The i-th record in announce order, i below size().
    StreamBuffer* at(std::size_t i) const noexcept;
    // Calls visit(record) for each record in announce order.
    template <typename Visit>
    void forEach(Visit&& visit) const
    {
        for (std::size_t p = 0; p < end_; ++p) {
            if (items_[p] != nullptr)
                visit(items_[p]);
        }
    }
    // Forgets every record (the caller frees them).
    void clear() noexcept;

private:
    // Moves the records to the front of an array of `capacity` entries
    // (the current one when it is large enough), renumbers them and rebuilds
    // the tree; false, changing nothing, when memory cannot be had.
    bool compact(std::size_t capacity) noexcept;
    void rebuildTree() noexcept;
    void addToTree(std::size_t position, std::ptrdiff_t delta) noexcept;

    StreamBuffer** items_ = nullptr; // [0, end_): records, null for holes
    std::size_t* tree_ = nullptr;    // Fenwick tree over items_, 1-based
    std::size_t capacity_ = 0;
    std::size_t end_ = 0;
    std::size_t live_ = 0;
};

} // namespace qz
