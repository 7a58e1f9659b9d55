// CameraLibrary: the loaded camera-control library and its operation slots.
//
// Loaded by bare name at GCInitLib and never unloaded. Each slot is resolved
// once and then only read, so calls need no lock; an empty slot is never
// called: its wrapper answers kMissingOperation instead.
#pragma once

#include <atomic>
#include <cstdint>

#include "camera/CameraApi.h"

namespace qz {

class CameraLibrary {
public:
    // The loader's result when the library cannot be opened.
    static constexpr int32_t kLoadFailed = static_cast<int32_t>(0x8000000cu);
    // Returned by a wrapper whose operation did not resolve.
    static constexpr int kMissingOperation = -1;

    constexpr CameraLibrary() noexcept = default;

    // Opens the library if no handle is held, then resolves every empty slot.
    // 0, or kLoadFailed with nothing resolved.
    int32_t load() noexcept;

    bool has(const void* slot) const noexcept { return slot != nullptr; }

    // One wrapper per operation, same arguments as the library's.
#define QZ_CAMERA_WRAPPER(name, params)                                                       \
    template <typename... Args>                                                               \
    int name(Args... args) const noexcept                                                     \
    {                                                                                         \
        PFN_##name fn = slot_##name.load(std::memory_order_acquire);                          \
        return fn != nullptr ? fn(args...) : kMissingOperation;                               \
    }                                                                                         \
    bool resolved_##name() const noexcept { return slot_##name.load() != nullptr; }
    QZ_CAMERA_OPERATIONS(QZ_CAMERA_WRAPPER)
#undef QZ_CAMERA_WRAPPER

private:
    std::atomic<void*> handle_{nullptr};
#define QZ_CAMERA_SLOT(name, params) std::atomic<PFN_##name> slot_##name{nullptr};
    QZ_CAMERA_OPERATIONS(QZ_CAMERA_SLOT)
#undef QZ_CAMERA_SLOT
};

} // namespace qz
