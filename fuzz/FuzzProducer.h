// Shared pieces of the fuzz targets: the producer loaded as a consumer loads
// it (tests/support/Producer.h) and the virtual camera library's control
// functions, with a tree opened once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "GenTL.h"
#include "QzVirtualCameraControl.h"
#include "qzcamera/CameraRecords.h"
#include "support/Producer.h"

namespace qzfuzz {

// Stops the run: a state the target relies on could not be reached.
[[noreturn]] inline void giveUp(const char* what)
{
    __builtin_printf("fuzz target set-up failed: %s\n", what);
    std::abort();
}

// GCInitLib, TLOpen and the interface, once; unpaced frames.
struct OpenInterface {
    GenTL::TL_HANDLE system = nullptr;
    GenTL::IF_HANDLE iface = nullptr;

    OpenInterface()
    {
        if (QZV(QZV_Reset) == nullptr || QZV(QZV_Reset)() != 0)
            giveUp("camera library");
        if (GENTL(GCInitLib)() != GenTL::GC_ERR_SUCCESS || GENTL(TLOpen)(&system) != GenTL::GC_ERR_SUCCESS ||
            GENTL(TLOpenInterface)(system, "GigE Vision", &iface) != GenTL::GC_ERR_SUCCESS)
            giveUp("system and interface");
    }
    void update()
    {
        bool8_t changed = 0;
        if (GENTL(IFUpdateDeviceList)(iface, &changed, 0) != GenTL::GC_ERR_SUCCESS)
            giveUp("IFUpdateDeviceList");
    }
};

// A GenTL answer must be a GenTL code (EventGetData, EventKill and
// EventFlush also answer 0x80000000 for an unknown handle).
inline void checkCode(GenTL::GC_ERROR r)
{
    if (r != 0 && !(r <= -1001 && r >= -1022) && r != static_cast<GenTL::GC_ERROR>(0x80000000u)) {
        __builtin_printf("not a GenTL code: %d\n", static_cast<int>(r));
        std::abort();
    }
}

// Reads bytes off the fuzz input; zeros once it is used up.
class Input {
public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return v;
    }
    uint64_t u64() { return static_cast<uint64_t>(u32()) << 32 | u32(); }
    // Up to `n` of the remaining bytes.
    std::size_t take(void* out, std::size_t n)
    {
        const std::size_t k = n < size_ - pos_ ? n : size_ - pos_;
        std::memcpy(out, data_ + pos_, k);
        pos_ += k;
        return k;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

} // namespace qzfuzz
