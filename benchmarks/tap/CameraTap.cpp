// A stand-in for the camera library, in a folder of its own beside a copy of
// the producer, which opens the camera library beside itself. Every
// operation is passed on unchanged to libQzCameraControl.so in the folder
// above; while stamping is on, the return time of each frame request is kept
// by frame number, so that the benchmark can tell for each frame how long the
// producer took from the camera library's return to the consumer.
#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#define QZ_CAMERA_LIBRARY_BUILD
#include "qzcamera/CameraApi.h"

#define QZB_TAP_API __attribute__((visibility("default")))

namespace {

struct Library {
#define QZB_SLOT(name, params) PFN_##name name = nullptr;
    QZ_CAMERA_OPERATIONS(QZB_SLOT)
#undef QZB_SLOT
    bool loaded = false;
};

std::string ownFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    const std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

Library loadLibrary()
{
    Library library;
    // By path, so that the loader opens that file and not this one.
    const std::string path = ownFolder() + "/../libQzCameraControl.so";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return library;
    library.loaded = true;
#define QZB_RESOLVE(name, params)                                      \
    library.name = reinterpret_cast<PFN_##name>(dlsym(handle, #name)); \
    library.loaded = library.loaded && library.name != nullptr;
    QZ_CAMERA_OPERATIONS(QZB_RESOLVE)
#undef QZB_RESOLVE
    return library;
}

const Library& library()
{
    static const Library loaded = loadLibrary();
    return loaded;
}

// Return times by frame number, in a ring large enough for any benchmark's
// backlog. An entry is valid when its frame number matches the one asked for.
constexpr std::size_t kStamps = 1u << 14;
struct Stamp {
    std::atomic<uint32_t> frame{0};
    std::atomic<int64_t> ns{0};
};
Stamp gStamps[kStamps];
std::atomic<bool> gStamping{false};

int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

constexpr int kUnavailable = static_cast<int>(0x800000FFu);

} // namespace

extern "C" {

int QZ_CC_GetOneFrameTimeout(void* handle, void* data, uint32_t dataSize, CameraFrameInfo* frameInfo,
                                         uint32_t timeoutMs)
{
    const Library& l = library();
    if (!l.loaded)
        return kUnavailable;
    const int result = l.QZ_CC_GetOneFrameTimeout(handle, data, dataSize, frameInfo, timeoutMs);
    if (result == 0 && frameInfo != nullptr && gStamping.load(std::memory_order_relaxed)) {
        const int64_t t = nowNs();
        Stamp& s = gStamps[frameInfo->frameNumber % kStamps];
        s.frame.store(0, std::memory_order_relaxed);
        s.ns.store(t, std::memory_order_release);
        s.frame.store(frameInfo->frameNumber, std::memory_order_release);
    }
    return result;
}

// The other operations, passed on as they are (the declarations of
// qzcamera/CameraApi.h check each signature).
#define QZB_FORWARD(name, params, args)                                  \
    int name params                                          \
    {                                                                    \
        const Library& l = library();                                    \
        return l.loaded ? l.name args : kUnavailable;                    \
    }
QZB_FORWARD(QZ_CC_EnumDevices, (uint32_t tlayerMask, CameraDeviceList* list), (tlayerMask, list))
QZB_FORWARD(QZ_CC_EnumDevicesEx2,
            (uint32_t tlayerMask, CameraDeviceList* list, const char* manufacturer, uint32_t strategy),
            (tlayerMask, list, manufacturer, strategy))
QZB_FORWARD(QZ_CC_CreateHandle, (void** handle, const CameraDeviceInfo* info), (handle, info))
QZB_FORWARD(QZ_CC_DestroyHandle, (void* handle), (handle))
QZB_FORWARD(QZ_CC_OpenDevice, (void* handle, uint32_t accessMode, uint16_t switchoverKey),
            (handle, accessMode, switchoverKey))
QZB_FORWARD(QZ_CC_CloseDevice, (void* handle), (handle))
QZB_FORWARD(QZ_CC_IsDeviceAccessible, (const CameraDeviceInfo* info, uint32_t accessMode), (info, accessMode))
QZB_FORWARD(QZ_CC_ReadMemory, (void* handle, void* destination, uint64_t address, uint64_t length),
            (handle, destination, address, length))
QZB_FORWARD(QZ_CC_WriteMemory, (void* handle, const void* source, uint64_t address, uint64_t length),
            (handle, source, address, length))
QZB_FORWARD(QZ_CC_StartGrabbing, (void* handle), (handle))
QZB_FORWARD(QZ_CC_StopGrabbing, (void* handle), (handle))
QZB_FORWARD(QZ_CC_InvalidateNodes, (void* handle), (handle))
QZB_FORWARD(QZ_CC_GetIntValueEx, (void* handle, const char* name, CameraIntValue* value), (handle, name, value))
QZB_FORWARD(QZ_CC_StartGrabbingEx, (void* handle, int32_t flags), (handle, flags))
QZB_FORWARD(QZ_CC_StopGrabbingEx, (void* handle, int32_t flags), (handle, flags))
#undef QZB_FORWARD

// Turns the keeping of return times on or off; returns whether the camera
// library behind the tap was found.
QZB_TAP_API int QZB_TapSetStamping(int on)
{
    gStamping.store(on != 0, std::memory_order_relaxed);
    return library().loaded ? 1 : 0;
}

// CLOCK_MONOTONIC ns at which the frame request that returned frame
// `frameNumber` came back, or -1 when none is kept (stamping off, or the
// entry was reused by a later frame).
QZB_TAP_API int64_t QZB_TapFrameReturnNs(uint32_t frameNumber)
{
    const Stamp& s = gStamps[frameNumber % kStamps];
    if (s.frame.load(std::memory_order_acquire) != frameNumber)
        return -1;
    const int64_t t = s.ns.load(std::memory_order_acquire);
    return s.frame.load(std::memory_order_acquire) == frameNumber ? t : -1;
}

} // extern "C"
