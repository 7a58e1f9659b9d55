// CameraLibrary: the loaded camera-control library and its operation slots.
//
// Loaded at GCInitLib from the producer's own folder if it holds the
// library, else by the loader's standard search; never unloaded. Each slot is resolved
// once and then only read, so calls need no lock; an empty slot is never
// called: its wrapper answers kMissingOperation instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qzcamera/CameraApi.h"

namespace qz {

class CameraLibrary {
public:
    // The loader's result when the library cannot be opened.
    static constexpr int32_t kLoadFailed = static_cast<int32_t>(0x8000000cu);
    // Returned by a wrapper whose operation did not resolve.
    static constexpr int kMissingOperation = -1;

    constexpr CameraLibrary() noexcept = default;

    // Opens the library if no handle is held, then resolves every empty slot.
    // `folder`: the producer's own folder, looked in first (null or empty:
    // the standard search only). 0, or kLoadFailed with nothing resolved and
    // the loader's reason in `reason` (null: not wanted).
    int32_t load(const char* folder, char* reason, std::size_t reasonSize) noexcept;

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
