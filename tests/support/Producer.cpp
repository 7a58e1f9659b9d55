/*
 * Loads the producer library with dlopen on the first gentl() call and keeps a table of its
 * exported functions for the rest of the process. useProducerAt changes the path that this first
 * load reads, so it has no effect afterwards. The camera library is loaded separately, on the
 * first cameraSymbol call.
 */
#include "support/Producer.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace qztest {

std::string binPath(const char* name)
{
    return std::string(QZ_BIN_DIR) + "/" + name;
}

namespace {

std::string& producerPath()
{
    // Built on first use and returned by reference, so useProducerAt and load share one string.
    static std::string path = binPath("QzProducerGEV.cti");
    return path;
}

GenTLApi load()
{
    GenTLApi api;
    const std::string path = producerPath();
    // RTLD_NOW makes an unresolved function fail here instead of at its first call, and RTLD_LOCAL
    // keeps the exports out of other libraries' symbol lookup. The handle is never closed, so the
    // resolved pointers stay valid.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
        std::abort();
    }
// One token names the member, the typedef and the symbol: RESOLVE(TLOpen) casts dlsym(handle,
// "TLOpen") to GenTL::PTLOpen and stores it in api.TLOpen. A missing export ends the process, so a
// returned table holds no null pointer.
#define RESOLVE(name)                                                                   \
    api.name = reinterpret_cast<GenTL::P##name>(dlsym(handle, #name));                  \
    if (api.name == nullptr) {                                                          \
        std::fprintf(stderr, "%s does not export %s\n", path.c_str(), #name);           \
        std::abort();                                                                   \
    }
    RESOLVE(GCGetInfo)
    RESOLVE(GCGetLastError)
    RESOLVE(GCInitLib)
    RESOLVE(GCCloseLib)
    RESOLVE(GCReadPort)
    RESOLVE(GCWritePort)
    RESOLVE(GCGetPortURL)
    RESOLVE(GCGetPortInfo)
    RESOLVE(GCRegisterEvent)
    RESOLVE(GCUnregisterEvent)
    RESOLVE(GCGetNumPortURLs)
    RESOLVE(GCGetPortURLInfo)
    RESOLVE(GCReadPortStacked)
    RESOLVE(GCWritePortStacked)
    RESOLVE(EventGetData)
    RESOLVE(EventGetDataInfo)
    RESOLVE(EventGetInfo)
    RESOLVE(EventFlush)
    RESOLVE(EventKill)
    RESOLVE(TLOpen)
    RESOLVE(TLClose)
    RESOLVE(TLGetInfo)
    RESOLVE(TLGetNumInterfaces)
    RESOLVE(TLGetInterfaceID)
    RESOLVE(TLGetInterfaceInfo)
    RESOLVE(TLOpenInterface)
    RESOLVE(TLUpdateInterfaceList)
    RESOLVE(IFClose)
    RESOLVE(IFGetInfo)
    RESOLVE(IFGetNumDevices)
    RESOLVE(IFGetDeviceID)
    RESOLVE(IFUpdateDeviceList)
    RESOLVE(IFGetDeviceInfo)
    RESOLVE(IFOpenDevice)
    RESOLVE(IFGetParentTL)
    RESOLVE(DevGetPort)
    RESOLVE(DevGetNumDataStreams)
    RESOLVE(DevGetDataStreamID)
    RESOLVE(DevOpenDataStream)
    RESOLVE(DevGetInfo)
    RESOLVE(DevClose)
    RESOLVE(DevGetParentIF)
    RESOLVE(DSAnnounceBuffer)
    RESOLVE(DSAllocAndAnnounceBuffer)
    RESOLVE(DSFlushQueue)
    RESOLVE(DSStartAcquisition)
    RESOLVE(DSStopAcquisition)
    RESOLVE(DSGetInfo)
    RESOLVE(DSGetBufferID)
    RESOLVE(DSClose)
    RESOLVE(DSRevokeBuffer)
    RESOLVE(DSQueueBuffer)
    RESOLVE(DSGetBufferInfo)
    RESOLVE(DSGetBufferChunkData)
    RESOLVE(DSGetParentDev)
    RESOLVE(DSGetNumBufferParts)
    RESOLVE(DSGetBufferPartInfo)
#undef RESOLVE
    return api;
}

} // namespace

void useProducerAt(const std::string& path)
{
    producerPath() = path;
}

const GenTLApi& gentl()
{
    static const GenTLApi api = load();
    return api;
}

void* cameraSymbol(const char* name)
{
    // The handle is kept even when null, so a failed load is not tried again.
    static void* handle = dlopen(binPath("libQzCameraControl.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    return handle != nullptr ? dlsym(handle, name) : nullptr;
}

} // namespace qztest
