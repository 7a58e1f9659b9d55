#include "camera/CameraLibrary.h"

#include <dlfcn.h>

namespace qz {

int32_t CameraLibrary::load() noexcept
{
    void* handle = handle_.load(std::memory_order_acquire);
    if (handle == nullptr) {
        // Bare name: the search includes the producer's run path ".".
        handle = dlopen("libQzCameraControl.so", RTLD_LAZY);
        if (handle == nullptr)
            return kLoadFailed;
        void* expected = nullptr;
        if (!handle_.compare_exchange_strong(expected, handle))
            handle = expected; // another thread won; its handle is the same library
    }
#define QZ_CAMERA_RESOLVE(name, params)                                                       \
    if (slot_##name.load(std::memory_order_acquire) == nullptr)                               \
        slot_##name.store(reinterpret_cast<PFN_##name>(dlsym(handle, #name)),                 \
                          std::memory_order_release);
    QZ_CAMERA_OPERATIONS(QZ_CAMERA_RESOLVE)
#undef QZ_CAMERA_RESOLVE
    return 0;
}

} // namespace qz
