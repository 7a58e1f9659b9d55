#include "camera/CameraLibrary.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>

namespace qz {
namespace {

constexpr const char* kLibraryName = "libQzCameraControl.so";

// Copies the loader's reason for the last failed dlopen of this thread.
void keepReason(char* reason, std::size_t reasonSize) noexcept
{
    if (reason == nullptr || reasonSize == 0)
        return;
    const char* text = dlerror();
    std::snprintf(reason, reasonSize, "%s", text != nullptr ? text : "unknown loader error");
}

// RTLD_NOW: a library that lacks a symbol it needs is refused here, with
// the loader's reason, instead of ending the process at its first call.
void* openLibrary(const char* folder, char* reason, std::size_t reasonSize) noexcept
{
    if (folder != nullptr && folder[0] != '\0') {
        char path[PATH_MAX];
        const int length = std::snprintf(path, sizeof path, "%s/%s", folder, kLibraryName);
        // A library beside the producer is the one shipped with it: it is
        // taken or its failure reported, never replaced by another copy.
        if (length > 0 && static_cast<std::size_t>(length) < sizeof path && access(path, F_OK) == 0) {
            void* handle = dlopen(path, RTLD_NOW);
            if (handle == nullptr)
                keepReason(reason, reasonSize);
            return handle;
        }
    }
    // The loader's own search: LD_LIBRARY_PATH, then the system's folders.
    void* handle = dlopen(kLibraryName, RTLD_NOW);
    if (handle == nullptr)
        keepReason(reason, reasonSize);
    return handle;
}

} // namespace

int32_t CameraLibrary::load(const char* folder, char* reason, std::size_t reasonSize) noexcept
{
    void* handle = handle_.load(std::memory_order_acquire);
    if (handle == nullptr) {
        handle = openLibrary(folder, reason, reasonSize);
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
