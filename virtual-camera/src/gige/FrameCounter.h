// Frame numbers that keep counting past the camera's 16-bit block ID.
//
// A GigE Vision camera without extended IDs numbers its blocks 1..65535 and
// then 1 again (0 is never used). The counter turns those IDs into a 32-bit
// number that grows with each block, counting blocks lost in between; IDs
// wider than 16 bits (extended IDs) are used as they are.
#pragma once

#include <cstdint>

namespace qzg {

class FrameCounter {
public:
    // The number of the block with this ID; the first ID seen is its own
    // number.
    uint32_t next(uint64_t blockId)
    {
        if (blockId > 0xFFFFu)
            return static_cast<uint32_t>(blockId);
        // Position in the cycle 1..65535, as 0..65534.
        const uint32_t position = blockId == 0 ? 0 : static_cast<uint32_t>(blockId - 1);
        if (!started_) {
            started_ = true;
            last_ = position;
            number_ = static_cast<uint32_t>(blockId);
            return number_;
        }
        const uint32_t step = (position + kCycle - last_) % kCycle;
        last_ = position;
        number_ += step;
        return number_;
    }

    // The number of a block whose ID is unknown (its leader was lost),
    // taken as the one after the last: 0 before any block. Should it have
    // been a later one, the gap to the next ID still counts the blocks in
    // between.
    uint32_t nextUnknown()
    {
        if (!started_)
            return 0;
        last_ = (last_ + 1) % kCycle;
        return ++number_;
    }

    void reset() { started_ = false; }

private:
    static constexpr uint32_t kCycle = 0xFFFFu;
    bool started_ = false;
    uint32_t last_ = 0;
    uint32_t number_ = 0;
};

} // namespace qzg
