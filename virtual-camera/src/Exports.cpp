// The exported C functions: the 16 camera operations and the QZV_ test
// controls. Each one logs the call, applies a scripted failure if one is set
// and then hands over to the library; no exception leaves a function.
//
// Built with QZ_CAMERA_PARTIAL_LIBRARY, QZ_CC_GetIntValueEx,
// QZ_CC_StartGrabbingEx and QZ_CC_ReadMemory are left out, giving an
// incomplete library for the producer's loader tests.
#define QZ_CAMERA_LIBRARY_BUILD
#include "qzcamera/CameraApi.h"

#include <cstring>
#include <string>

#include "CameraLibrary.h"
#include "QzVirtualCameraControl.h"
#include "GigeModule.h"

using qzv::CameraLibrary;
using qzv::HandleId;

namespace {

// Runs `body`, turning any exception into `onException`.
template <typename T, typename Body>
T guarded(T onException, Body&& body) noexcept
{
    try {
        // The function is noexcept, so an exception that got past this block would end the
        // process. `onException` is returned instead, which keeps C callers from ever seeing a C++
        // exception.
        return body();
    } catch (...) {
        return onException;
    }
}

// Overload for functions whose int result is a status code. A call with the body alone lands here
// and reports an exception as QZV_ERR_INTERNAL; a function whose result means something else
// passes its own fallback to the overload above.
template <typename Body>
int guarded(Body&& body) noexcept
{
    return guarded<int>(QZV_ERR_INTERNAL, static_cast<Body&&>(body));
}

// The record's matching key, printable, for the log.
std::string recordKey(const CameraDeviceInfo& info)
{
    // Every transport type other than USB3 is read through the GigE serial field. The size below
    // must follow the same choice, because it bounds the scan of this field.
    const char* field = info.tlayerType == QZ_CAMERA_TLAYER_USB3 ? info.usb3IdPart3 : info.gigeSerialNumber;
    const size_t room = info.tlayerType == QZ_CAMERA_TLAYER_USB3 ? sizeof info.usb3IdPart3
                                                                 : sizeof info.gigeSerialNumber;
    // The field comes from the caller and may fill its array without a terminating zero, so the
    // scan stops at the array's size.
    std::string key(field, strnlen(field, room));
    for (char& c : key) {
        // Space (0x20) is replaced too, so the key stays a single word in the log line. Bytes from
        // 0x80 up are caught whether char is signed or not: as negative values they fall below
        // 0x21, as unsigned ones they lie above 0x7E.
        if (c < 0x21 || c > 0x7E)
            c = '?';
    }
    return key;
}

// Handle lookup shared by the per-camera operations: a virtual camera's
// handle goes to `body`, any other to `gige` (which knows GigE handles and
// answers QZV_ERR_HANDLE for the rest).
template <typename Body, typename Gige>
int withCamera(void* handle, Body&& body, Gige&& gige)
{
    // Stays 0 unless the lookup fills it in. It is passed on even when no virtual camera is found,
    // because the GigE side looks handles up by this id.
    HandleId id = 0;
    // The shared pointer is held until `body` returns, so the camera object outlives the call even
    // if another thread destroys the handle meanwhile.
    const auto camera = CameraLibrary::instance().camera(handle, id);
    if (!camera)
        return gige(id);
    return body(*camera, id);
}

// Shared by the plain and the Ex export. `operation` is the name of the export that was called, so
// a script is looked up under the name the caller used.
int startGrabbing(const char* operation, void* handle)
{
    CameraLibrary& library = CameraLibrary::instance();
    int result = 0;
    // Comes before the handle lookup, so a scripted answer is returned even for a handle nobody
    // knows. `result` counts only when this is true.
    if (library.scripted(operation, result))
        return result;
    return withCamera(
        handle, [](qzv::VirtualCamera& camera, HandleId id) { return camera.startGrabbing(id); },
        [](HandleId id) { return qzg::startGrabbing(id); });
}

// Counterpart of startGrabbing with the same order of steps: the script first, then the virtual
// camera, then the GigE backend. The calling export has already written the log line.
int stopGrabbing(const char* operation, void* handle)
{
    CameraLibrary& library = CameraLibrary::instance();
    int result = 0;
    if (library.scripted(operation, result))
        return result;
    return withCamera(
        handle, [](qzv::VirtualCamera& camera, HandleId id) { return camera.stopGrabbing(id); },
        [](HandleId id) { return qzg::stopGrabbing(id); });
}

// Camera lookup shared by the per-camera test controls.
template <typename Body>
int withCameraAt(uint32_t index, Body&& body)
{
    // Holding the shared pointer keeps the camera alive while `body` runs. An index without a
    // camera ends in QZV_ERR_PARAMETER and `body` is not run.
    const auto camera = CameraLibrary::instance().cameraAt(index);
    if (!camera)
        return QZV_ERR_PARAMETER;
    return body(*camera);
}

} // namespace

extern "C" {

int QZ_CC_EnumDevices(uint32_t tlayerMask, CameraDeviceList* list)
{
    return guarded([&] {
        CameraLibrary& library = CameraLibrary::instance();
        // The log line is written before the script is consulted, so calls that are made to fail
        // show up in the log as well. The other camera operations keep this order.
        library.log("QZ_CC_EnumDevices mask=%u", static_cast<unsigned>(tlayerMask));
        int result = 0;
        if (library.scripted("QZ_CC_EnumDevices", result))
            return result;
        // Null stands for "no manufacturer given"; QZ_CC_EnumDevicesEx2 passes its own argument in
        // this place, and otherwise both take the same path.
        return library.enumerate(tlayerMask, list, nullptr);
    });
}

// `strategy` is only logged and has no influence on the enumeration. A null manufacturer is
// accepted and gets its own log format, since printing a null pointer with %s is undefined. At
// most 64 characters of the name are logged.
int QZ_CC_EnumDevicesEx2(uint32_t tlayerMask, CameraDeviceList* list, const char* manufacturer,
                         uint32_t strategy)
{
    return guarded([&] {
        CameraLibrary& library = CameraLibrary::instance();
        if (manufacturer != nullptr)
            library.log("QZ_CC_EnumDevicesEx2 mask=%u strategy=%u manufacturer=%.64s",
                        static_cast<unsigned>(tlayerMask), static_cast<unsigned>(strategy), manufacturer);
        else
            library.log("QZ_CC_EnumDevicesEx2 mask=%u strategy=%u", static_cast<unsigned>(tlayerMask),
                        static_cast<unsigned>(strategy));
        int result = 0;
        if (library.scripted("QZ_CC_EnumDevicesEx2", result))
            return result;
        return library.enumerate(tlayerMask, list, manufacturer);
    });
}

int QZ_CC_CreateHandle(void** handle, const CameraDeviceInfo* info)
{
    return guarded([&] {
        CameraLibrary& library = CameraLibrary::instance();
        // The record is read here only for the log, so a null one needs its own branch. It is
        // still handed to the library afterwards, whose result becomes the answer.
        if (info != nullptr)
            library.log("QZ_CC_CreateHandle type=%u serial=%s", static_cast<unsigned>(info->tlayerType),
                        recordKey(*info).c_str());
        else
            library.log("QZ_CC_CreateHandle info=null");
        int result = 0;
        if (library.scripted("QZ_CC_CreateHandle", result))
            return result;
        return library.createHandle(handle, info);
    });
}

int QZ_CC_DestroyHandle(void* handle)
{
    return guarded([&] {
        CameraLibrary& library = CameraLibrary::instance();
        library.log("QZ_CC_DestroyHandle");
        int result = 0;
        if (library.scripted("QZ_CC_DestroyHandle", result))
            return result;
        // Goes to the library and not through withCamera, because destroying a handle concerns the
        // library's handle table and not just the camera behind it.
        return library.destroyHandle(handle);
    });
}

// `switchoverKey` is accepted for the signature's sake; it is neither logged nor passed to a
// camera.
int QZ_CC_OpenDevice(void* handle, uint32_t accessMode, uint16_t switchoverKey)
{
    (void)switchoverKey;
    return guarded([&] {
        CameraLibrary& library = CameraLibrary::instance();
        library.log("QZ_CC_OpenDevice mode=%u", static_cast<unsigned>(accessMode));
        int result = 0;
        if (library.scripted("QZ_CC_OpenDevice", result))
            return result;
        return withCamera(
            handle, [&](qzv::VirtualCamera& camera, HandleId id) { return camera.open(id, accessMode); },
            [&](HandleId id) { return qzg::open(id, accessMode); });
    });
}

int QZ_CC_CloseDevice(void* handle)
{
    return guarded([&] {
        CameraLibrary& library = CameraLibrary::instance();
        library.log("QZ_CC_CloseDevice");
        int result = 0;
        if (library.scripted("QZ_CC_CloseDevice", result))
            return result;
        return withCamera(
            handle, [](qzv::VirtualCamera& camera, HandleId id) { return camera.close(id); },
            [](HandleId id) { return qzg::close(id); });
    });
}

int QZ_CC_IsDeviceAccessible(const CameraDeviceInfo* info, uint32_t accessMode)
{
    // The result answers a question and is not a status code, so an exception becomes 0, the same
    // value the GigE side gives when its backend is not loaded. QZV_ERR_INTERNAL could be taken
    // for a yes by a caller testing for nonzero.
    return guarded(0, [&] {
        CameraLibrary& library = CameraLibrary::instance();
        library.log("QZ_CC_IsDeviceAccessible mode=%u", static_cast<unsigned>(accessMode));
        int result = 0;
        if (library.scripted("QZ_CC_IsDeviceAccessible", result))
            return result;
        return library.isAccessible(info, accessMode);
    });
}

#ifndef QZ_CAMERA_PARTIAL_LIBRARY
// The exported order is destination, address, length, while the camera and the GigE functions take
// the address first. Keep the swap in mind when changing either call below.
int QZ_CC_ReadMemory(void* handle, void* destination, uint64_t address, uint64_t length)
{
    return guarded([&] {
        CameraLibrary& library = CameraLibrary::instance();
        library.log("QZ_CC_ReadMemory addr=0x%llx len=%llu", static_cast<unsigned long long>(address),
                    static_cast<unsigned long long>(length));
        int result = 0;
        if (library.scripted("QZ_CC_ReadMemory", result))
            return result;
        return withCamera(handle, [&](qzv::VirtualCamera& camera, HandleId id) {
            return camera.readMemory(id, address, destination, length);
        }, [&](HandleId id) { return qzg::readMemory(id, address, destination, length); });
    });
}
#endif

// As with reading, address and buffer change places on the way down. The log records where and how
// much is written, but not the bytes.
int QZ_CC_WriteMemory(void* handle, const void* source, uint64_t address, uint64_t length)
{
    return guarded([&] {
        CameraLibrary& library = CameraLibrary::instance();
        library.log("QZ_CC_WriteMemory addr=0x%llx len=%llu", static_cast<unsigned long long>(address),
                    static_cast<unsigned long long>(length));
        int result = 0;
        if (library.scripted("QZ_CC_WriteMemory", result))
            return result;
        return withCamera(handle, [&](qzv::VirtualCamera& camera, HandleId id) {
            return camera.writeMemory(id, address, source, length);
        }, [&](HandleId id) { return qzg::writeMemory(id, address, source, length); });
    });
}

int QZ_CC_GetOneFrameTimeout(void* handle, void* data, uint32_t dataSize, CameraFrameInfo* frameInfo,
                             uint32_t timeoutMs)
{
    return guarded([&] {
        CameraLibrary& library = CameraLibrary::instance();
        // Logged before the frame is requested, so a call that is still waiting for its frame can
        // already be seen in the log.
        library.log("QZ_CC_GetOneFrameTimeout size=%u timeout=%u", static_cast<unsigned>(dataSize),
                    static_cast<unsigned>(timeoutMs));
        int result = 0;
        if (library.scripted("QZ_CC_GetOneFrameTimeout", result))
            return result;
        return withCamera(handle, [&](qzv::VirtualCamera& camera, HandleId id) {
            return camera.getFrame(id, data, dataSize, frameInfo, timeoutMs);
        }, [&](HandleId id) { return qzg::getFrame(id, data, dataSize, frameInfo, timeoutMs); });
    });
}

int QZ_CC_StartGrabbing(void* handle)
{
    return guarded([&] {
        // Logging happens here and not in the shared helper, because the Ex variant also has flags
        // to record.
        CameraLibrary::instance().log("QZ_CC_StartGrabbing");
        return startGrabbing("QZ_CC_StartGrabbing", handle);
    });
}

int QZ_CC_StopGrabbing(void* handle)
{
    return guarded([&] {
        CameraLibrary::instance().log("QZ_CC_StopGrabbing");
        return stopGrabbing("QZ_CC_StopGrabbing", handle);
    });
}

int QZ_CC_InvalidateNodes(void* handle)
{
    return guarded([&] {
        CameraLibrary& library = CameraLibrary::instance();
        library.log("QZ_CC_InvalidateNodes");
        int result = 0;
        if (library.scripted("QZ_CC_InvalidateNodes", result))
            return result;
        // A virtual camera has nothing to do here, so a known handle simply gives 0. The lookup is
        // still needed: it sends any other handle to the GigE side, which can refuse it.
        return withCamera(
            handle, [](qzv::VirtualCamera&, HandleId) { return 0; },
            [](HandleId id) { return qzg::invalidateNodes(id); });
    });
}

#ifndef QZ_CAMERA_PARTIAL_LIBRARY
int QZ_CC_GetIntValueEx(void* handle, const char* name, CameraIntValue* value)
{
    return guarded([&] {
        CameraLibrary& library = CameraLibrary::instance();
        // The name is replaced by a literal when null, as %s must not be given a null pointer. The
        // null itself is rejected further down, after the script and the handle have been looked
        // at.
        library.log("QZ_CC_GetIntValueEx name=%.64s", name != nullptr ? name : "(null)");
        int result = 0;
        if (library.scripted("QZ_CC_GetIntValueEx", result))
            return result;
        // Only PayloadSize is served, for both kinds of camera.
        const auto payload = [&](auto&& read) {
            // Null arguments are told apart from unknown names before anything is read: a null
            // name or value gives QZV_ERR_PARAMETER, a name such as "Width" gives QZV_ERR_SUPPORT.
            // `read` runs only for the exact, case-sensitive name.
            if (name == nullptr || value == nullptr)
                return QZV_ERR_PARAMETER;
            if (std::strcmp(name, "PayloadSize") != 0)
                return QZV_ERR_SUPPORT;
            uint32_t size = 0;
            const int status = read(size);
            // The caller's structure is written only on success, and only its current value; its
            // other fields keep what the caller had in them.
            if (status == 0)
                value->currentValue = size;
            return status;
        };
        return withCamera(
            handle,
            [&](qzv::VirtualCamera& camera, HandleId id) {
                return payload([&](uint32_t& size) { return camera.payloadSize(id, size); });
            },
            [&](HandleId id) {
                // Checked before `payload` so that a bad handle wins over a bad name. With an
                // unknown handle and the name "Width" the answer is QZV_ERR_HANDLE; without this
                // check it would be QZV_ERR_SUPPORT.
                if (!qzg::knows(id))
                    return QZV_ERR_HANDLE;
                return payload([&](uint32_t& size) { return qzg::payloadSize(id, size); });
            });
    });
}

// `flags` is only logged; grabbing starts exactly as with QZ_CC_StartGrabbing, except that scripts
// are looked up under this function's own name.
int QZ_CC_StartGrabbingEx(void* handle, int32_t flags)
{
    return guarded([&] {
        CameraLibrary::instance().log("QZ_CC_StartGrabbingEx flags=%d", static_cast<int>(flags));
        return startGrabbing("QZ_CC_StartGrabbingEx", handle);
    });
}
#endif

// `flags` is only logged here too. This function is outside the conditional blocks, so the partial
// library still has it.
int QZ_CC_StopGrabbingEx(void* handle, int32_t flags)
{
    return guarded([&] {
        CameraLibrary::instance().log("QZ_CC_StopGrabbingEx flags=%d", static_cast<int>(flags));
        return stopGrabbing("QZ_CC_StopGrabbingEx", handle);
    });
}

// ---- Test controls -------------------------------------------------------------

int QZV_Reset(void)
{
    // The test controls from here on write no log line of their own and ask for no script, so a
    // test can use them without adding to the calls it is checking.
    return guarded([] {
        CameraLibrary::instance().reset();
        return 0;
    });
}

uint32_t QZV_CameraCount(void)
{
    // The result is a count, so an exception becomes 0 and not an error code that would read as a
    // number of cameras.
    return guarded<uint32_t>(0, [] { return CameraLibrary::instance().cameraCount(); });
}

int QZV_SetEnumRecords(const void* records, uint32_t recordCount, uint32_t reportedCount)
{
    return guarded([&] { return CameraLibrary::instance().setEnumRecords(records, recordCount, reportedCount); });
}

int QZV_ClearEnumRecords(void)
{
    return guarded([] {
        CameraLibrary::instance().clearEnumRecords();
        return 0;
    });
}

int QZV_FailOperation(const char* operationName, int result, int times)
{
    return guarded([&] { return CameraLibrary::instance().failOperation(operationName, result, times); });
}

int QZV_QueueFrameResult(uint32_t camera, int result, const struct CameraFrameInfo* info)
{
    return guarded([&] {
        // `result` is what the camera is given to queue, not what this control returns: queuing a
        // failure still gives 0 here. An unknown camera index gives QZV_ERR_PARAMETER and queues
        // nothing.
        return withCameraAt(camera, [&](qzv::VirtualCamera& c) {
            c.queueFrameResult(result, info);
            return 0;
        });
    });
}

int QZV_SetFirstUrl(uint32_t camera, const void* bytes, size_t length)
{
    return guarded([&] { return withCameraAt(camera, [&](qzv::VirtualCamera& c) { return c.setFirstUrl(bytes, length); }); });
}

int QZV_MapMemory(uint32_t camera, uint64_t address, const void* bytes, size_t length)
{
    return guarded([&] {
        return withCameraAt(camera, [&](qzv::VirtualCamera& c) { return c.mapMemory(address, bytes, length); });
    });
}

int QZV_SetOpenedByOtherHost(uint32_t camera, int opened)
{
    return guarded([&] {
        return withCameraAt(camera, [&](qzv::VirtualCamera& c) {
            // Any nonzero `opened` counts as true, following the C convention.
            c.setOpenedByOtherHost(opened != 0);
            return 0;
        });
    });
}

int QZV_SetAcquisitionFrameRate(uint32_t camera, int enable, double fps)
{
    return guarded([&] {
        return withCameraAt(camera, [&](qzv::VirtualCamera& c) { return c.setFrameRate(enable != 0, fps); });
    });
}

int QZV_SetImageFormat(uint32_t camera, uint32_t width, uint32_t height, uint64_t pixelFormat)
{
    return guarded([&] {
        return withCameraAt(camera,
                            [&](qzv::VirtualCamera& c) { return c.setImageFormat(width, height, pixelFormat); });
    });
}

uint32_t QZV_WaitingFrameRequests(uint32_t camera)
{
    // Does not use withCameraAt, whose QZV_ERR_PARAMETER would look like a number of waiting
    // requests. An unknown index therefore gives 0, the same as a camera nobody is waiting on.
    return guarded<uint32_t>(0, [&] {
        const auto c = CameraLibrary::instance().cameraAt(camera);
        return c ? c->waitingRequests() : 0u;
    });
}

size_t QZV_GetCallLog(char* buffer, size_t size)
{
    // The result is a size, so an exception is reported as 0.
    return guarded<size_t>(0, [&] { return CameraLibrary::instance().callLog(buffer, size); });
}

int QZV_ClearCallLog(void)
{
    return guarded([] {
        CameraLibrary::instance().clearCallLog();
        return 0;
    });
}

} // extern "C"
