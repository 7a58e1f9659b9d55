// Loading a GenTL producer (.cti) with dlopen and calling it through the
// function pointer types of GenTL.h only.
#ifndef GENTL_GRAB_PRODUCER_H
#define GENTL_GRAB_PRODUCER_H

#include <GenTL.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace grab {

using namespace GenTL;

// A GenTL call failed: the function, its code and the producer's own text.
class GenTLError : public std::runtime_error {
public:
    GenTLError(std::string function, GC_ERROR code, std::string producerText);
    const std::string& function() const { return function_; }
    GC_ERROR code() const { return code_; }
    // The producer's text beyond what it repeats of function and code.
    const std::string& reason() const { return reason_; }

private:
    std::string function_;
    GC_ERROR code_;
    std::string reason_;
};

// Anything else that ends the run with exit code 1 (no producer, no device).
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "GC_ERR_TIMEOUT" and so on; other codes as "producer-specific code 0x...".
std::string errorName(GC_ERROR code);

// The functions this tool calls, resolved from the loaded .cti.
#define GRAB_GENTL_FUNCTIONS(X)                                                                    \
    X(GCGetInfo) X(GCGetLastError) X(GCInitLib) X(GCCloseLib) X(GCReadPort) X(GCWritePort)         \
    X(GCGetPortInfo) X(GCRegisterEvent) X(GCUnregisterEvent) X(GCGetNumPortURLs)                   \
    X(GCGetPortURLInfo) X(EventGetData) X(EventGetDataInfo) X(EventKill) X(TLOpen) X(TLClose) X(TLGetInfo)             \
    X(TLGetNumInterfaces) X(TLGetInterfaceID) X(TLGetInterfaceInfo) X(TLOpenInterface)             \
    X(TLUpdateInterfaceList) X(IFClose) X(IFGetInfo) X(IFGetNumDevices) X(IFGetDeviceID)           \
    X(IFUpdateDeviceList) X(IFGetDeviceInfo) X(IFOpenDevice) X(DevGetPort)                         \
    X(DevGetNumDataStreams) X(DevGetDataStreamID) X(DevOpenDataStream) X(DevGetInfo) X(DevClose)   \
    X(DSAnnounceBuffer) X(DSAllocAndAnnounceBuffer) X(DSFlushQueue) X(DSStartAcquisition)          \
    X(DSStopAcquisition) X(DSGetInfo) X(DSGetBufferID) X(DSClose) X(DSRevokeBuffer)                \
    X(DSQueueBuffer) X(DSGetBufferInfo)

// One loaded and initialised producer. GCCloseLib runs on destruction; the
// library stays mapped, since producer threads may still be winding down.
class Producer {
public:
    // Loads the .cti at `path`, resolves every function above and
    // initialises it; throws ToolError saying why it cannot serve.
    static Producer load(const std::string& path);

    Producer(Producer&& other) noexcept;
    Producer& operator=(Producer&&) = delete;
    ~Producer();

    const std::string& path() const { return path_; }

    // Throws GenTLError for any code but GC_ERR_SUCCESS.
    void check(GC_ERROR code, const char* function) const;
    // Closes the library now, reporting a failure of GCCloseLib.
    void close();

#define GRAB_DECLARE(name) P##name name = nullptr;
    GRAB_GENTL_FUNCTIONS(GRAB_DECLARE)
#undef GRAB_DECLARE

private:
    Producer() = default;
    std::string lastErrorText(GC_ERROR code) const;
    std::string path_;
    bool initialised_ = false;
};

} // namespace grab

#endif
