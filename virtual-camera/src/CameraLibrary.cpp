/*
 * Keeps one process-wide set of virtual cameras, hands out their records and maps opaque handles
 * back to them, passing records recognised as GigE on to the qzg backend. A caller normally
 * enumerates, passes a returned record to createHandle, and later calls turn the handle into a
 * camera through camera() until destroyHandle. Tests can replace the enumeration result or script
 * failures per operation, by call or by environment variable. After construction, mutex_ guards
 * cameras, handles, scripts and enumeration records, while logMutex_ guards only the call log.
 */
#include "CameraLibrary.h"

#include <algorithm>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QzVirtualCameraControl.h"
#include "GigeModule.h"
#include "Warnings.h"

namespace qzv {

namespace {

constexpr uint32_t kMaxCameras = 16;
// Record pointers given out by enumerate stay valid until sixteen later batches have been retired;
// replacing or clearing scripted records also uses up a batch.
constexpr size_t kRetainedEnumerations = 16;

// Gatekeeper for failOperation: a name absent from this table is refused with QZV_ERR_SUPPORT, so
// a newly scriptable operation has to be added here.
constexpr const char* kOperations[] = {
    "QZ_CC_EnumDevices",       "QZ_CC_EnumDevicesEx2",  "QZ_CC_CreateHandle",
    "QZ_CC_DestroyHandle",     "QZ_CC_OpenDevice",      "QZ_CC_CloseDevice",
    "QZ_CC_IsDeviceAccessible", "QZ_CC_ReadMemory",     "QZ_CC_WriteMemory",
    "QZ_CC_GetOneFrameTimeout", "QZ_CC_StartGrabbing",  "QZ_CC_StopGrabbing",
    "QZ_CC_InvalidateNodes",   "QZ_CC_GetIntValueEx",   "QZ_CC_StartGrabbingEx",
    "QZ_CC_StopGrabbingEx",
};

// Why QZ_VIRTUAL_CAMERAS=0 cannot hide the virtual cameras: the GigE
// backend's actual state, so that the line never blames a variable that is
// set.
std::string zeroRefused(qzg::Availability gige)
{
    std::string why = "0 hides the virtual cameras only while GigE cameras are asked for, and ";
    switch (gige) {
    case qzg::Availability::NotAsked:
        return why + "none are: QZ_GIGE_CAMERAS is unset or empty and QZ_GIGE_DISCOVERY is not 1";
    case qzg::Availability::NotBuilt:
        return why + "this build has no GigE backend";
    case qzg::Availability::NotLoaded:
        return why + "the GigE backend could not be loaded (see the line above)";
    case qzg::Availability::NoUsableAddress: {
        // Guards against null because appending a null char pointer to a std::string is undefined.
        const char* listed = std::getenv("QZ_GIGE_CAMERAS");
        return why + "QZ_GIGE_CAMERAS='" + (listed != nullptr ? listed : "") + "' names no usable IPv4 address";
    }
    // configuredCameraCount returns before calling this when the backend is serving, so this case
    // only completes the switch.
    case qzg::Availability::Serving:
        break;
    }
    return why + "they are";
}

// The names QZ_VIRTUAL_FAIL takes, for its warning.
std::string operationList()
{
    std::string list = "the operations are";
    const char* separator = " ";
    for (const char* name : kOperations) {
        list += separator;
        list += name;
        separator = ", ";
    }
    return list;
}

// QZ_VIRTUAL_CAMERAS as a plain decimal 1..16; anything else means 1. "0"
// hides the virtual cameras while GigE cameras are asked for.
uint32_t configuredCameraCount()
{
    const char* text = std::getenv("QZ_VIRTUAL_CAMERAS");
    if (text == nullptr || *text == '\0')
        return 1;
    constexpr const char* kInstead = "serving 1 virtual camera";
    uint32_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        // Testing value before the multiplication keeps it from overflowing: it is at most 16
        // here, so the next value is at most 169. "170" stops at its third digit with value 17,
        // while "17" leaves the loop and is caught by the range check below. Signs and spaces are
        // rejected too.
        if (*p < '0' || *p > '9' || value > kMaxCameras) {
            warnIgnored("QZ_VIRTUAL_CAMERAS", text, "not a number from 0 to 16", kInstead);
            return 1;
        }
        value = value * 10 + static_cast<uint32_t>(*p - '0');
    }
    if (value == 0) {
        const qzg::Availability gige = qzg::availability();
        if (gige == qzg::Availability::Serving)
            return 0;
        warnIgnored("QZ_VIRTUAL_CAMERAS", text, zeroRefused(gige), kInstead);
        return 1;
    }
    if (value > kMaxCameras) {
        warnIgnored("QZ_VIRTUAL_CAMERAS", text, "not a number from 0 to 16", kInstead);
        return 1;
    }
    return value;
}

// Reads at most room bytes, so a record field filled to its last byte without a terminator is not
// overrun.
std::string boundedText(const char* field, size_t room)
{
    return std::string(field, strnlen(field, room));
}

// A handle is the id number itself cast to a pointer; it addresses no memory and must not be
// dereferenced.
HandleId toId(void* handle)
{
    return reinterpret_cast<HandleId>(handle);
}

} // namespace

CameraLibrary& CameraLibrary::instance()
{
    // Initialisation of a local static is thread-safe, and the object is never deleted, so it
    // remains usable while other statics are destroyed at exit.
    static CameraLibrary* const library = new CameraLibrary();
    return *library;
}

CameraLibrary::CameraLibrary()
{
    buildCameras();
    applyConfiguredFailures();
}

// QZ_VIRTUAL_FAIL=<operation>:<result>[:<times>][,...] scripts failures for
// processes that cannot reach the control interface (command-line tools);
// each entry is applied as QZV_FailOperation. A malformed entry is skipped
// and named on standard error; the others still apply.
void CameraLibrary::applyConfiguredFailures()
{
    const char* text = std::getenv("QZ_VIRTUAL_FAIL");
    if (text == nullptr || *text == '\0')
        return;
    constexpr const char* kInstead = "no failure scripted by it";
    std::string all(text);
    size_t start = 0;
    // With no comma left, end equals the size and start moves one past it, ending the loop. A
    // trailing comma leaves start equal to the size, so one empty entry is still examined and
    // reported as malformed.
    while (start <= all.size()) {
        const size_t end = std::min(all.find(',', start), all.size());
        const std::string entry = all.substr(start, end - start);
        start = end + 1;
        const size_t colon = entry.find(':');
        if (colon == std::string::npos || colon == 0) {
            warnIgnored("QZ_VIRTUAL_FAIL entry", entry, "expected <operation>:<result>[:<times>]", kInstead);
            continue;
        }
        const std::string operation = entry.substr(0, colon);
        const std::string rest = entry.substr(colon + 1);
        char* after = nullptr;
        // Base 0 picks the radix from the prefix: 0x means hex and a leading 0 means octal, so
        // "010" yields 8.
        const long long result = std::strtoll(rest.c_str(), &after, 0);
        if (after == rest.c_str() || (*after != '\0' && *after != ':')) {
            warnIgnored("QZ_VIRTUAL_FAIL entry", entry, "the result is not a decimal or 0x-hex number", kInstead);
            continue;
        }
        // Without a count the failure has no limit, since scripted() only counts down positive
        // values.
        int times = -1;
        if (*after == ':') {
            char* last = nullptr;
            const long count = std::strtol(after + 1, &last, 10);
            if (last == after + 1 || *last != '\0' || count < -1 || count > INT32_MAX) {
                warnIgnored("QZ_VIRTUAL_FAIL entry", entry, "the count is not a number from -1 up", kInstead);
                continue;
            }
            times = static_cast<int>(count);
        }
        // Going through uint32_t keeps the low 32 bits, so 0x80000001 becomes the negative int
        // with that bit pattern. The name is non-null and the count already checked, which leaves
        // an unknown operation as the only reason for refusal.
        if (failOperation(operation.c_str(), static_cast<int>(static_cast<uint32_t>(result)), times) != 0)
            warnIgnored("QZ_VIRTUAL_FAIL entry", entry, "no such QZ_CC_ operation (" + operationList() + ")",
                        kInstead);
    }
}

// Reads the environment anew on each call. Apart from the constructor, the caller must hold
// mutex_; cameras dropped here live on while a handle or a running call still shares them.
void CameraLibrary::buildCameras()
{
    cameras_.clear();
    const uint32_t count = configuredCameraCount();
    for (uint32_t i = 0; i < count; ++i)
        cameras_.push_back(std::make_shared<VirtualCamera>(i));
}

// ---- Call log and scripts ------------------------------------------------------

void CameraLibrary::log(const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    // Formatting happens before the lock is taken, and text beyond 255 characters is cut off.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(logMutex_);
    if (log_.size() >= QZV_CALL_LOG_LINES)
        log_.pop_front();
    log_.emplace_back(line);
}

// Returns the full text length without the terminator, even when the copy was cut, so a null
// buffer can be used to measure. Ten characters of log and a size of 4 copy three characters plus
// the terminator and return 10.
size_t CameraLibrary::callLog(char* buffer, size_t size)
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(logMutex_);
        for (const std::string& line : log_) {
            text += line;
            text += '\n';
        }
    }
    if (buffer != nullptr && size != 0) {
        const size_t n = std::min(text.size(), size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text.size();
}

void CameraLibrary::clearCallLog()
{
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.clear();
}

// Uses up one scripted failure if the operation has one. With a count of 2, the first call leaves
// 1, the second reaches 0 and erases the script, and the third returns false. A count of -1 is
// never decremented.
bool CameraLibrary::scripted(const char* operation, int& result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = scripts_.find(operation);
    if (it == scripts_.end())
        return false;
    // Copied out before the erase below, which invalidates the iterator.
    result = it->second.result;
    if (it->second.remaining > 0 && --it->second.remaining == 0)
        scripts_.erase(it);
    return true;
}

int CameraLibrary::failOperation(const char* operation, int result, int times)
{
    if (operation == nullptr)
        return QZV_ERR_PARAMETER;
    const auto known = std::find_if(std::begin(kOperations), std::end(kOperations),
                                    [&](const char* name) { return std::strcmp(name, operation) == 0; });
    if (known == std::end(kOperations))
        return QZV_ERR_SUPPORT;
    if (times < -1)
        return QZV_ERR_PARAMETER;
    std::lock_guard<std::mutex> lock(mutex_);
    // Zero withdraws a script, and any other count replaces the earlier one instead of adding to
    // it.
    if (times == 0)
        scripts_.erase(operation);
    else
        scripts_[operation] = Script{result, times};
    return 0;
}

// ---- Enumeration ---------------------------------------------------------------

void CameraLibrary::retire(std::vector<CameraDeviceInfo> records)
{
    // Moving a vector keeps its heap buffer, so pointers to its elements stay good after this. The
    // caller must hold mutex_; an empty batch takes a slot as well.
    handedOut_.push_back(std::move(records));
    while (handedOut_.size() > kRetainedEnumerations)
        handedOut_.pop_front();
}

int CameraLibrary::enumerate(uint32_t tlayerMask, CameraDeviceList* list, const char* manufacturer)
{
    if (list == nullptr)
        return QZV_ERR_PARAMETER;
    // GigE cameras answer over the network: asked before taking the lock.
    std::vector<CameraDeviceInfo> gige;
    if ((tlayerMask & QZ_CAMERA_TLAYER_GIGE) != 0)
        gige = qzg::enumerate(manufacturer);
    std::lock_guard<std::mutex> lock(mutex_);
    // Clears the device pointers as well, so slots past those filled below stay null.
    std::memset(list, 0, sizeof *list);

    // Scripted records override the real result whatever the transport mask or manufacturer.
    if (enumScripted_) {
        list->deviceCount = reportedCount_;
        if (!scriptedRecords_.empty()) {
            // The count is reported as scripted even when it exceeds the array, but only existing
            // slots are filled, by cycling through the records: two records with a count of 5 give
            // 0, 1, 0, 1, 0. With no records the pointers stay null.
            const uint32_t slots = std::min<uint32_t>(reportedCount_, QZ_CAMERA_MAX_DEVICES);
            for (uint32_t i = 0; i < slots; ++i)
                list->devices[i] = &scriptedRecords_[i % scriptedRecords_.size()];
        }
        return 0;
    }

    std::vector<CameraDeviceInfo> records;
    if ((tlayerMask & QZ_CAMERA_TLAYER_GIGE) != 0) {
        for (const auto& camera : cameras_) {
            // A null or empty manufacturer matches every virtual camera.
            if (manufacturer != nullptr && *manufacturer != '\0' &&
                camera->vendorName() != manufacturer)
                continue;
            records.push_back(camera->record());
        }
        for (const CameraDeviceInfo& info : gige) {
            // Virtual cameras come first, so GigE cameras are the ones left out when the list is
            // full.
            if (records.size() >= QZ_CAMERA_MAX_DEVICES)
                break;
            records.push_back(info);
        }
    }
    // The batch must be stored before its addresses are taken, because the caller's pointers refer
    // to the retained copy and not to the local vector.
    retire(std::move(records));
    std::vector<CameraDeviceInfo>& current = handedOut_.back();
    list->deviceCount = static_cast<uint32_t>(current.size());
    for (size_t i = 0; i < current.size(); ++i)
        list->devices[i] = &current[i];
    return 0;
}

int CameraLibrary::setEnumRecords(const void* records, uint32_t recordCount, uint32_t reportedCount)
{
    if (records == nullptr && recordCount != 0)
        return QZV_ERR_PARAMETER;
    // Copies the records, so the caller may free its own at once. Null with a count of zero is
    // accepted and scripts a bare reported count.
    std::vector<CameraDeviceInfo> copies(recordCount);
    if (recordCount != 0)
        std::memcpy(copies.data(), records, static_cast<size_t>(recordCount) * sizeof(CameraDeviceInfo));
    std::lock_guard<std::mutex> lock(mutex_);
    // Earlier enumerations may have handed out pointers into the old scripted records, so they are
    // retired instead of freed.
    retire(std::move(scriptedRecords_));
    scriptedRecords_ = std::move(copies);
    reportedCount_ = reportedCount;
    enumScripted_ = true;
    return 0;
}

void CameraLibrary::clearEnumRecords()
{
    std::lock_guard<std::mutex> lock(mutex_);
    retire(std::move(scriptedRecords_));
    scriptedRecords_.clear();
    reportedCount_ = 0;
    enumScripted_ = false;
}

// ---- Handles -------------------------------------------------------------------

std::shared_ptr<VirtualCamera> CameraLibrary::resolve(const CameraDeviceInfo& info)
{
    // Matches by serial number, read from the field that belongs to the transport. A record with
    // no match, or of another transport, falls back to the first camera; null comes back only when
    // there are no cameras. The caller must hold mutex_.
    std::string key;
    if (info.tlayerType == QZ_CAMERA_TLAYER_GIGE)
        key = boundedText(info.gigeSerialNumber, sizeof info.gigeSerialNumber);
    else if (info.tlayerType == QZ_CAMERA_TLAYER_USB3)
        key = boundedText(info.usb3IdPart3, sizeof info.usb3IdPart3);
    for (const auto& camera : cameras_) {
        if (!key.empty() && camera->serialNumber() == key)
            return camera;
    }
    return cameras_.empty() ? nullptr : cameras_.front();
}

int CameraLibrary::createHandle(void** handle, const CameraDeviceInfo* info)
{
    if (handle == nullptr || info == nullptr)
        return QZV_ERR_PARAMETER;
    std::lock_guard<std::mutex> lock(mutex_);
    const bool gige = qzg::isGigeRecord(*info);
    std::shared_ptr<VirtualCamera> camera = gige ? nullptr : resolve(*info);
    if (!gige && !camera)
        return QZV_ERR_PARAMETER;
    // Both kinds of camera draw ids from this one counter, so a virtual and a GigE handle do not
    // share a number. Zero is skipped because it would look like a null handle.
    HandleId id = nextHandle_++;
    if (id == 0)
        id = nextHandle_++;
    if (gige) {
        // On failure *handle is left untouched and the id is simply not used.
        if (const int result = qzg::createHandle(id, *info); result != 0)
            return result;
    } else {
        handles_.emplace(id, std::move(camera));
    }
    *handle = reinterpret_cast<void*>(id);
    return 0;
}

int CameraLibrary::destroyHandle(void* handle)
{
    std::shared_ptr<VirtualCamera> camera;
    const HandleId id = toId(handle);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = handles_.find(id);
        // GigE handles are not in handles_, so an unknown id goes to the backend, whose answer
        // decides the result.
        if (it == handles_.end())
            return qzg::destroyHandle(id);
        // This copy keeps the camera alive after its entry is erased, so it can be closed once
        // mutex_ is released. Erasing first means no new call can find the handle meanwhile.
        camera = it->second;
        handles_.erase(it);
    }
    if (camera->isOpen(id))
        camera->close(id);
    return 0;
}

// Null means an unknown or a GigE handle; id is set either way. The returned shared pointer keeps
// the camera alive if another thread destroys the handle or resets during the call.
std::shared_ptr<VirtualCamera> CameraLibrary::camera(void* handle, HandleId& id)
{
    id = toId(handle);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = handles_.find(id);
    return it != handles_.end() ? it->second : nullptr;
}

std::shared_ptr<VirtualCamera> CameraLibrary::cameraAt(uint32_t index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An index taken from an earlier cameraCount may be out of range after a reset, which gives
    // null.
    return index < cameras_.size() ? cameras_[index] : nullptr;
}

int CameraLibrary::isAccessible(const CameraDeviceInfo* info, uint32_t accessMode)
{
    if (info == nullptr)
        return 0;
    if (qzg::isGigeRecord(*info))
        return qzg::isAccessible(*info, accessMode);
    std::shared_ptr<VirtualCamera> camera;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Because of the fallback in resolve, a record with an unknown serial number gets the
        // first camera's answer.
        camera = resolve(*info);
    }
    return camera && camera->isAccessible(accessMode) ? 1 : 0;
}

// ---- Reset ---------------------------------------------------------------------

void CameraLibrary::reset()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Shut down explicitly, since a call in progress may still share a camera and delay its
        // destruction.
        for (const auto& camera : cameras_)
            camera->shutdown();
        buildCameras();
        handles_.clear();
        scripts_.clear();
        enumScripted_ = false;
        scriptedRecords_.clear();
        reportedCount_ = 0;
        // Frees the retained records, so device pointers from earlier enumerations are invalid
        // from here on and callers must enumerate again. The handle counter is not rewound, which
        // keeps old handles from matching new ones.
        handedOut_.clear();
    }
    qzg::reset();
    clearCallLog();
    // Has to run after mutex_ is released, because failOperation locks it again and std::mutex is
    // not recursive, and after scripts_ is cleared, or the configured failures would be lost.
    applyConfiguredFailures();
}

uint32_t CameraLibrary::cameraCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<uint32_t>(cameras_.size());
}

} // namespace qzv
