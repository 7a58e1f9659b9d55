// The checking camera double: the 16 camera operations over a few simulated
// GigE Vision cameras, with every handle's lifetime and every call on it
// checked (see QzCheckingDouble.h for what counts as a violation).
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#define QZ_CAMERA_LIBRARY_BUILD
#include "QzCheckingDouble.h"
#include "qzcamera/CameraApi.h"

extern const unsigned char qzdCameraDescription[];
extern const std::size_t qzdCameraDescription_size;

#define QZD_API extern "C" __attribute__((visibility("default")))

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kDefaultCameras = 2;
constexpr uint32_t kDefaultWidth = 64;
constexpr uint32_t kDefaultHeight = 32;
constexpr uint64_t kPixelMono8 = 0x01080001u;
constexpr uint32_t kLostWaitMs = 200;
constexpr uint32_t kFailedAfterMs = 2;
constexpr std::size_t kUrlLength = 512;

struct Camera {
    CameraDeviceInfo record;
    unsigned char registers[QZD_REGISTER_SPACE];
    uint32_t width, height;
    double fps;
    int mode, failCode;
    uint64_t modeGeneration;
    bool refuseStart, lost, lie;
    uint32_t stopDelayMs;
    uint32_t startDelayMs;
    bool acquisitionStopped;
    uint64_t stopGeneration; // counts AcquisitionStop writes
    uint32_t frameNumber;    // last frame written
    Clock::time_point nextFrame;
    uint64_t frameRequests;
    uint32_t pending;
    std::vector<int> outcomes; // QZD_OUTCOME_* of the next frames, front first
    size_t nextOutcome;
};

// One QZ_CC_CreateHandle. Never freed: its address stays unique.
struct Handle {
    uint32_t camera;
    bool open = false;
    bool grabbing = false;
    uint64_t grabGeneration = 0; // counts stops of grabbing
    int active = 0;              // calls in progress, of any operation
    int inFrame = 0;
    int inStartStop = 0;
    int inClose = 0; // CloseDevice or DestroyHandle in progress
};

struct State {
    std::mutex lock;
    std::condition_variable changed;
    uint32_t cameraCount = 0;
    Camera cameras[QZD_MAX_CAMERAS];
    std::unordered_set<Handle*> live;
    std::unordered_set<Handle*> dead;
    std::vector<Handle*> all; // owns every handle ever made
    uint64_t violations = 0;
    std::string firstViolation;
    bool abortOnViolation = false;
    uint64_t calls[QZD_OP_COUNT] = {};
};

State& state()
{
    static State* s = new State; // never destroyed: the producer may call during exit
    return *s;
}

using Lock = std::unique_lock<std::mutex>;

void violate(State& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void violate(State& s, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (s.violations++ == 0)
        s.firstViolation = text;
    if (s.abortOnViolation) {
        std::fprintf(stderr, "checking camera double: %s\n", text);
        std::abort();
    }
}

void storeBig32(unsigned char* at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

void publishImageSize(Camera& c)
{
    storeBig32(c.registers + QZD_REG_WIDTH, c.width);
    storeBig32(c.registers + QZD_REG_HEIGHT, c.height);
    storeBig32(c.registers + QZD_REG_PAYLOAD_SIZE, c.width * c.height);
}

void resetCamera(Camera& c, uint32_t index)
{
    std::memset(&c.record, 0, sizeof c.record);
    c.record.tlayerType = QZ_CAMERA_TLAYER_GIGE;
    std::snprintf(c.record.gigeVendorName, sizeof c.record.gigeVendorName, "QzTest");
    std::snprintf(c.record.gigeModelName, sizeof c.record.gigeModelName, "CheckingDouble");
    std::snprintf(c.record.gigeDeviceVersion, sizeof c.record.gigeDeviceVersion, "1.0");
    std::snprintf(c.record.gigeSerialNumber, sizeof c.record.gigeSerialNumber, "CHK-%04u", index);
    std::snprintf(c.record.gigeUserDefinedName, sizeof c.record.gigeUserDefinedName, "check%u", index);
    std::memset(c.registers, 0, sizeof c.registers);
    std::snprintf(reinterpret_cast<char*>(c.registers + QZD_REG_FIRST_URL), kUrlLength,
                  "local:QzCheckingCamera.xml;%x;%zx", QZD_DESCRIPTION_ADDRESS, qzdCameraDescription_size);
    c.width = kDefaultWidth;
    c.height = kDefaultHeight;
    publishImageSize(c);
    c.fps = 0;
    c.mode = QZD_FRAMES_NORMAL;
    c.failCode = 0;
    ++c.modeGeneration;
    c.refuseStart = c.lost = c.lie = false;
    c.stopDelayMs = 0;
    c.startDelayMs = 0;
    c.acquisitionStopped = false;
    c.frameNumber = 0;
    c.nextFrame = Clock::now();
    c.frameRequests = 0;
    c.outcomes.clear();
    c.nextOutcome = 0;
    c.pending = 0;
}

void resetLocked(State& s)
{
    const char* count = std::getenv("QZD_CAMERAS");
    s.cameraCount = count != nullptr ? static_cast<uint32_t>(std::atoi(count)) : kDefaultCameras;
    if (s.cameraCount > QZD_MAX_CAMERAS)
        s.cameraCount = QZD_MAX_CAMERAS;
    for (uint32_t i = 0; i < QZD_MAX_CAMERAS; ++i)
        resetCamera(s.cameras[i], i);
    s.violations = 0;
    s.firstViolation.clear();
    const char* abortFlag = std::getenv("QZD_ABORT_ON_VIOLATION");
    s.abortOnViolation = abortFlag != nullptr && std::strcmp(abortFlag, "1") == 0;
    for (uint64_t& n : s.calls)
        n = 0;
    s.changed.notify_all();
}

State& initialized()
{
    static std::once_flag once;
    State& s = state();
    std::call_once(once, [&] {
        Lock guard(s.lock);
        resetLocked(s);
    });
    return s;
}

enum class Kind { Other, Frame, StartStop, Close, Destroy };

const char* const kOpNames[QZD_OP_COUNT] = {
    "EnumDevices", "EnumDevicesEx2", "CreateHandle", "DestroyHandle", "OpenDevice", "CloseDevice",
    "IsDeviceAccessible", "ReadMemory", "WriteMemory", "GetOneFrameTimeout", "StartGrabbing", "StopGrabbing",
    "InvalidateNodes", "GetIntValueEx", "StartGrabbingEx", "StopGrabbingEx"};

// One call on a handle: checks it on entry and counts it as in progress
// until the scope ends. `handle` is null when the handle is not live.
class Call {
public:
    Call(void* raw, int op, Kind kind) : s_(initialized()), guard_(s_.lock), op_(op), kind_(kind)
    {
        ++s_.calls[op];
        auto* h = static_cast<Handle*>(raw);
        if (s_.live.count(h) == 0) {
            if (s_.dead.count(h) != 0)
                violate(s_, "%s on handle %p after QZ_CC_DestroyHandle", kOpNames[op], raw);
            else
                violate(s_, "%s on unknown handle %p", kOpNames[op], raw);
            return;
        }
        if (h->inClose > 0)
            violate(s_, "%s on handle %p overlaps its close or destroy", kOpNames[op], raw);
        if ((kind == Kind::Close || kind == Kind::Destroy) && h->active > 0)
            violate(s_, "%s on handle %p while %d other call(s) on it are in progress", kOpNames[op], raw,
                    h->active);
        if (kind == Kind::Frame && h->inFrame > 0)
            violate(s_, "two GetOneFrameTimeout on handle %p at once", raw);
        if (kind == Kind::StartStop && h->inStartStop > 0)
            violate(s_, "%s on handle %p overlaps another start or stop of grabbing", kOpNames[op], raw);
        if (kind == Kind::Destroy && h->grabbing)
            violate(s_, "DestroyHandle of handle %p while it grabs", raw);
        handle_ = h;
        ++h->active;
        if (kind == Kind::Frame)
            ++h->inFrame;
        if (kind == Kind::StartStop)
            ++h->inStartStop;
        if (kind == Kind::Close || kind == Kind::Destroy) {
            ++h->inClose;
            s_.changed.notify_all(); // a pending request on it ends
        }
    }
    ~Call()
    {
        if (!guard_.owns_lock())
            guard_.lock();
        if (handle_ == nullptr)
            return;
        --handle_->active;
        if (kind_ == Kind::Frame)
            --handle_->inFrame;
        if (kind_ == Kind::StartStop)
            --handle_->inStartStop;
        if (kind_ == Kind::Close || kind_ == Kind::Destroy)
            --handle_->inClose;
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    State& s() { return s_; }
    Lock& guard() { return guard_; }
    Handle* handle() { return handle_; }
    Camera& camera() { return s_.cameras[handle_->camera]; }

private:
    State& s_;
    Lock guard_;
    int op_;
    Kind kind_;
    Handle* handle_ = nullptr;
};

Camera* cameraAt(State& s, uint32_t index) { return index < QZD_MAX_CAMERAS ? &s.cameras[index] : nullptr; }

// Knob setter under the lock; -1 for a camera out of range.
template <typename F>
int withCamera(uint32_t index, F&& f)
{
    State& s = initialized();
    Lock guard(s.lock);
    Camera* c = cameraAt(s, index);
    if (c == nullptr)
        return -1;
    f(*c);
    s.changed.notify_all();
    return 0;
}

uint8_t patternByte(uint32_t frame, std::size_t offset)
{
    return static_cast<uint8_t>(frame * 37u + offset * 7u + (offset >> 8) * 3u + (frame >> 8));
}

int grab(void* raw, int op, bool start)
{
    Call call(raw, op, Kind::StartStop);
    Handle* h = call.handle();
    if (h == nullptr)
        return QZD_ERR_HANDLE;
    Camera& c = call.camera();
    if (start) {
        if (c.refuseStart)
            return QZD_ERR_REFUSED;
        if (c.startDelayMs != 0) {
            // A camera that takes its time to start: not grabbing meanwhile.
            const uint32_t delay = c.startDelayMs;
            call.guard().unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            call.guard().lock();
        }
        h->grabbing = true;
        c.nextFrame = Clock::now();
        return 0;
    }
    h->grabbing = false;
    ++h->grabGeneration;
    call.s().changed.notify_all();
    if (c.stopDelayMs != 0) {
        // Held up until the delay passes or the test sets it to 0.
        const auto until = Clock::now() + std::chrono::milliseconds(c.stopDelayMs);
        call.s().changed.wait_until(call.guard(), until, [&] { return c.stopDelayMs == 0; });
    }
    return 0;
}

bool inRange(uint64_t address, uint64_t length, uint64_t begin, uint64_t size)
{
    return address >= begin && length <= size && address - begin <= size - length;
}

int enumerate(int op, uint32_t tlayerMask, CameraDeviceList* list)
{
    State& s = initialized();
    Lock guard(s.lock);
    ++s.calls[op];
    if (list == nullptr)
        return QZD_ERR_ADDRESS;
    list->deviceCount = 0;
    if ((tlayerMask & QZ_CAMERA_TLAYER_GIGE) == 0)
        return 0;
    for (uint32_t i = 0; i < s.cameraCount; ++i)
        list->devices[list->deviceCount++] = &s.cameras[i].record;
    return 0;
}

} // namespace

extern "C" {

int QZ_CC_EnumDevices(uint32_t tlayerMask, CameraDeviceList* list)
{
    return enumerate(QZD_OP_EnumDevices, tlayerMask, list);
}

int QZ_CC_EnumDevicesEx2(uint32_t tlayerMask, CameraDeviceList* list, const char*, uint32_t)
{
    return enumerate(QZD_OP_EnumDevicesEx2, tlayerMask, list);
}

int QZ_CC_CreateHandle(void** handle, const CameraDeviceInfo* info)
{
    State& s = initialized();
    Lock guard(s.lock);
    ++s.calls[QZD_OP_CreateHandle];
    if (handle == nullptr || info == nullptr)
        return QZD_ERR_ADDRESS;
    for (uint32_t i = 0; i < s.cameraCount; ++i) {
        if (std::strncmp(info->gigeSerialNumber, s.cameras[i].record.gigeSerialNumber,
                         sizeof info->gigeSerialNumber) == 0) {
            auto* h = new Handle;
            h->camera = i;
            s.all.push_back(h);
            s.live.insert(h);
            *handle = h;
            return 0;
        }
    }
    return QZD_ERR_ADDRESS;
}

int QZ_CC_DestroyHandle(void* raw)
{
    Call call(raw, QZD_OP_DestroyHandle, Kind::Destroy);
    Handle* h = call.handle();
    if (h == nullptr)
        return QZD_ERR_HANDLE;
    call.s().live.erase(h);
    call.s().dead.insert(h);
    call.s().changed.notify_all();
    return 0;
}

int QZ_CC_OpenDevice(void* raw, uint32_t, uint16_t)
{
    Call call(raw, QZD_OP_OpenDevice, Kind::Other);
    if (call.handle() == nullptr)
        return QZD_ERR_HANDLE;
    call.handle()->open = true;
    return 0;
}

int QZ_CC_CloseDevice(void* raw)
{
    Call call(raw, QZD_OP_CloseDevice, Kind::Close);
    if (call.handle() == nullptr)
        return QZD_ERR_HANDLE;
    call.handle()->open = false;
    return 0;
}

int QZ_CC_IsDeviceAccessible(const CameraDeviceInfo*, uint32_t)
{
    State& s = initialized();
    Lock guard(s.lock);
    ++s.calls[QZD_OP_IsDeviceAccessible];
    return 1;
}

int QZ_CC_ReadMemory(void* raw, void* destination, uint64_t address, uint64_t length)
{
    Call call(raw, QZD_OP_ReadMemory, Kind::Other);
    if (call.handle() == nullptr)
        return QZD_ERR_HANDLE;
    Camera& c = call.camera();
    if (c.lost)
        return QZD_ERR_LOST;
    if (destination == nullptr)
        return QZD_ERR_ADDRESS;
    if (c.lie)
        return 0;
    if (inRange(address, length, 0, QZD_REGISTER_SPACE)) {
        std::memcpy(destination, c.registers + address, length);
        return 0;
    }
    const uint64_t mapped = (qzdCameraDescription_size + 3) & ~static_cast<uint64_t>(3);
    if (inRange(address, length, QZD_DESCRIPTION_ADDRESS, mapped)) {
        // The document, padded with zeros to whole registers.
        auto* out = static_cast<unsigned char*>(destination);
        for (uint64_t i = 0; i < length; ++i) {
            const uint64_t at = address - QZD_DESCRIPTION_ADDRESS + i;
            out[i] = at < qzdCameraDescription_size ? qzdCameraDescription[at] : 0;
        }
        return 0;
    }
    return QZD_ERR_ADDRESS;
}

int QZ_CC_WriteMemory(void* raw, const void* source, uint64_t address, uint64_t length)
{
    Call call(raw, QZD_OP_WriteMemory, Kind::Other);
    if (call.handle() == nullptr)
        return QZD_ERR_HANDLE;
    Camera& c = call.camera();
    if (c.lost)
        return QZD_ERR_LOST;
    if (source == nullptr || !inRange(address, length, 0, QZD_REGISTER_SPACE))
        return QZD_ERR_ADDRESS;
    // The URL and the image-size registers are read-only.
    const auto overlaps = [&](uint64_t begin, uint64_t size) { return address < begin + size && begin < address + length; };
    if (overlaps(QZD_REG_FIRST_URL, kUrlLength) || overlaps(QZD_REG_WIDTH, 8) || overlaps(QZD_REG_PAYLOAD_SIZE, 4))
        return QZD_ERR_ADDRESS;
    std::memcpy(c.registers + address, source, length);
    if (overlaps(QZD_REG_ACQUISITION_STOP, 4)) {
        c.acquisitionStopped = true;
        ++c.stopGeneration;
        call.s().changed.notify_all();
    }
    if (overlaps(QZD_REG_ACQUISITION_START, 4))
        c.acquisitionStopped = false;
    return 0;
}

int QZ_CC_GetOneFrameTimeout(void* raw, void* data, uint32_t dataSize, CameraFrameInfo* frameInfo, uint32_t timeoutMs)
{
    Call call(raw, QZD_OP_GetOneFrameTimeout, Kind::Frame);
    Handle* h = call.handle();
    if (h == nullptr)
        return QZD_ERR_HANDLE;
    State& s = call.s();
    Camera& c = call.camera();
    ++c.frameRequests;
    ++c.pending;
    struct Pending {
        Camera& c;
        ~Pending() { --c.pending; } // runs before Call's destructor, under the lock
    } pending{c};
    if (!h->open || data == nullptr || frameInfo == nullptr)
        return QZD_ERR_ADDRESS;
    const uint64_t grabGeneration = h->grabGeneration;
    const uint64_t stopGeneration = c.stopGeneration;
    // A close of the handle (itself a violation) ends every wait too.
    const auto closing = [&] { return h->inClose > 0 || s.live.count(h) == 0; };
    const auto stopped = [&] {
        return h->grabGeneration != grabGeneration || c.stopGeneration != stopGeneration || closing();
    };
    Lock& guard = call.guard();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

    switch (c.mode) {
    case QZD_FRAMES_FAIL_AT_ONCE: return c.failCode;
    case QZD_FRAMES_NO_DATA_AT_ONCE: return QZD_ERR_NO_DATA;
    case QZD_FRAMES_BLOCK_FOREVER: {
        const uint64_t mode = c.modeGeneration;
        s.changed.wait(guard, [&] { return c.modeGeneration != mode || closing(); });
        return QZD_ERR_ABORTED;
    }
    case QZD_FRAMES_BLOCK_UNTIL_STOP: {
        if (!h->grabbing)
            return QZD_ERR_NOT_GRABBING;
        const uint64_t mode = c.modeGeneration;
        s.changed.wait(guard, [&] { return stopped() || c.modeGeneration != mode; });
        return QZD_ERR_ABORTED;
    }
    default: break;
    }
    if (c.lost) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs < kLostWaitMs ? timeoutMs : kLostWaitMs);
        return s.changed.wait_until(guard, until, stopped) ? QZD_ERR_ABORTED : QZD_ERR_NO_DATA;
    }
    if (!h->grabbing)
        return QZD_ERR_NOT_GRABBING;
    if (c.acquisitionStopped)
        return s.changed.wait_until(guard, deadline, stopped) ? QZD_ERR_ABORTED : QZD_ERR_NO_DATA;
    if (c.fps > 0) {
        const auto due = c.nextFrame;
        if (due > deadline)
            return s.changed.wait_until(guard, deadline, stopped) ? QZD_ERR_ABORTED : QZD_ERR_NO_DATA;
        if (s.changed.wait_until(guard, due, stopped))
            return QZD_ERR_ABORTED;
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / c.fps));
        const auto now = Clock::now();
        c.nextFrame = (due + period > now ? due : now) + period;
    }
    const uint32_t frame = ++c.frameNumber;
    const uint32_t width = c.width;
    const uint32_t height = c.height;
    const int outcome = c.nextOutcome < c.outcomes.size() ? c.outcomes[c.nextOutcome++] : QZD_OUTCOME_COMPLETE;
    // The status handshake is answered only when the caller asked for it.
    const bool asked = frameInfo->statusTag == QZ_FRAME_STATUS_ASKED;
    if (outcome != QZD_OUTCOME_COMPLETE && outcome != QZD_OUTCOME_INCOMPLETE) {
        // Failures that come after the request waited, as on a real link.
        if (s.changed.wait_for(guard, std::chrono::milliseconds(kFailedAfterMs), stopped))
            return QZD_ERR_ABORTED;
        std::memset(frameInfo, 0, sizeof *frameInfo);
        frameInfo->frameNumber = frame;
        if (asked && outcome != QZD_OUTCOME_FAILED) {
            frameInfo->statusTag = QZ_FRAME_STATUS_TOLD;
            frameInfo->frameStatus = outcome == QZD_OUTCOME_LOST ? QZ_FRAME_STATUS_LOST : QZ_FRAME_STATUS_CAMERA_LOST;
        }
        return outcome == QZD_OUTCOME_CAMERA_LOST ? QZD_ERR_LOST : QZD_ERR_TRANSFER;
    }
    guard.unlock();

    const std::size_t payload = static_cast<std::size_t>(width) * height;
    const std::size_t written = dataSize < payload ? dataSize : payload;
    auto* out = static_cast<unsigned char*>(data);
    // Incomplete: the second half of the image never arrived.
    const std::size_t received = outcome == QZD_OUTCOME_INCOMPLETE ? written / 2 : written;
    for (std::size_t i = 0; i < received; ++i)
        out[i] = patternByte(frame, i);
    std::memset(out + received, 0, written - received);
    std::memset(frameInfo, 0, sizeof *frameInfo);
    if (outcome == QZD_OUTCOME_INCOMPLETE && asked) {
        frameInfo->statusTag = QZ_FRAME_STATUS_TOLD;
        frameInfo->frameStatus = QZ_FRAME_STATUS_INCOMPLETE;
    }
    frameInfo->width = static_cast<uint16_t>(width);
    frameInfo->height = static_cast<uint16_t>(height);
    frameInfo->pixelFormat = kPixelMono8;
    const auto ticks = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count() / 10);
    frameInfo->timestampHigh = static_cast<uint32_t>(ticks >> 32);
    frameInfo->timestampLow = static_cast<uint32_t>(ticks);
    frameInfo->frameNumber = frame;
    frameInfo->frameLength = static_cast<uint32_t>(received);
    guard.lock();
    return written < payload ? QZD_ERR_BUFFER_TOO_SMALL : 0;
}

int QZ_CC_StartGrabbing(void* raw) { return grab(raw, QZD_OP_StartGrabbing, true); }
int QZ_CC_StopGrabbing(void* raw) { return grab(raw, QZD_OP_StopGrabbing, false); }
int QZ_CC_StartGrabbingEx(void* raw, int32_t) { return grab(raw, QZD_OP_StartGrabbingEx, true); }
int QZ_CC_StopGrabbingEx(void* raw, int32_t) { return grab(raw, QZD_OP_StopGrabbingEx, false); }

int QZ_CC_InvalidateNodes(void* raw)
{
    Call call(raw, QZD_OP_InvalidateNodes, Kind::Other);
    return call.handle() != nullptr ? 0 : QZD_ERR_HANDLE;
}

int QZ_CC_GetIntValueEx(void* raw, const char* name, CameraIntValue* value)
{
    Call call(raw, QZD_OP_GetIntValueEx, Kind::Other);
    if (call.handle() == nullptr)
        return QZD_ERR_HANDLE;
    Camera& c = call.camera();
    if (c.lost)
        return QZD_ERR_LOST;
    if (name == nullptr || value == nullptr)
        return QZD_ERR_ADDRESS;
    std::memset(value, 0, sizeof *value);
    if (std::strcmp(name, "PayloadSize") == 0)
        value->currentValue = c.width * c.height;
    else if (std::strcmp(name, "Width") == 0)
        value->currentValue = c.width;
    else if (std::strcmp(name, "Height") == 0)
        value->currentValue = c.height;
    else
        return QZD_ERR_ADDRESS;
    return 0;
}

// Control interface.

QZD_API int QZD_Reset(void)
{
    State& s = initialized();
    Lock guard(s.lock);
    resetLocked(s);
    return 0;
}

QZD_API int QZD_SetCameraCount(uint32_t count)
{
    if (count > QZD_MAX_CAMERAS)
        return -1;
    State& s = initialized();
    Lock guard(s.lock);
    s.cameraCount = count;
    return 0;
}

QZD_API uint32_t QZD_CameraCount(void)
{
    State& s = initialized();
    Lock guard(s.lock);
    return s.cameraCount;
}

QZD_API int QZD_SetImageSize(uint32_t camera, uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0 || width > 0xFFFE || height > 0xFFFE)
        return -1;
    return withCamera(camera, [&](Camera& c) {
        c.width = width;
        c.height = height;
        publishImageSize(c);
    });
}

QZD_API int QZD_SetFrameRate(uint32_t camera, double fps)
{
    if (!(fps >= 0))
        return -1;
    return withCamera(camera, [&](Camera& c) {
        c.fps = fps;
        c.nextFrame = Clock::now();
    });
}

QZD_API int QZD_SetFrameMode(uint32_t camera, int mode, int code)
{
    if (mode < QZD_FRAMES_NORMAL || mode > QZD_FRAMES_FAIL_AT_ONCE)
        return -1;
    return withCamera(camera, [&](Camera& c) {
        c.mode = mode;
        c.failCode = code;
        ++c.modeGeneration;
    });
}

QZD_API int QZD_SetRefuseStart(uint32_t camera, int refuse)
{
    return withCamera(camera, [&](Camera& c) { c.refuseStart = refuse != 0; });
}

QZD_API int QZD_SkipFrames(uint32_t camera, uint32_t count)
{
    return withCamera(camera, [&](Camera& c) { c.frameNumber += count; });
}

QZD_API int QZD_SetFrameOutcomes(uint32_t camera, const int* outcomes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (outcomes[i] < QZD_OUTCOME_COMPLETE || outcomes[i] > QZD_OUTCOME_FAILED)
            return -1;
    }
    return withCamera(camera, [&](Camera& c) {
        c.outcomes.assign(outcomes, outcomes + count);
        c.nextOutcome = 0;
    });
}

QZD_API int QZD_SetStartDelay(uint32_t camera, uint32_t milliseconds)
{
    return withCamera(camera, [&](Camera& c) { c.startDelayMs = milliseconds; });
}

QZD_API int QZD_SetStopDelay(uint32_t camera, uint32_t milliseconds)
{
    return withCamera(camera, [&](Camera& c) { c.stopDelayMs = milliseconds; });
}

QZD_API int QZD_SetLost(uint32_t camera, int lost)
{
    return withCamera(camera, [&](Camera& c) { c.lost = lost != 0; });
}

QZD_API int QZD_SetLieAboutReads(uint32_t camera, int lie)
{
    return withCamera(camera, [&](Camera& c) { c.lie = lie != 0; });
}

QZD_API uint64_t QZD_CallCount(int op)
{
    if (op < 0 || op >= QZD_OP_COUNT)
        return 0;
    State& s = initialized();
    Lock guard(s.lock);
    return s.calls[op];
}

QZD_API uint64_t QZD_FrameRequests(uint32_t camera)
{
    uint64_t n = 0;
    withCamera(camera, [&](Camera& c) { n = c.frameRequests; });
    return n;
}

QZD_API uint32_t QZD_PendingFrameRequests(uint32_t camera)
{
    uint32_t n = 0;
    withCamera(camera, [&](Camera& c) { n = c.pending; });
    return n;
}

QZD_API uint32_t QZD_LastFrameNumber(uint32_t camera)
{
    uint32_t n = 0;
    withCamera(camera, [&](Camera& c) { n = c.frameNumber; });
    return n;
}

QZD_API int QZD_IsGrabbing(uint32_t camera)
{
    State& s = initialized();
    Lock guard(s.lock);
    for (Handle* h : s.live)
        if (h->camera == camera && h->grabbing)
            return 1;
    return 0;
}

QZD_API uint32_t QZD_LiveHandles(void)
{
    State& s = initialized();
    Lock guard(s.lock);
    return static_cast<uint32_t>(s.live.size());
}

QZD_API uint64_t QZD_ViolationCount(void)
{
    State& s = initialized();
    Lock guard(s.lock);
    return s.violations;
}

QZD_API size_t QZD_FirstViolation(char* text, size_t size)
{
    State& s = initialized();
    Lock guard(s.lock);
    if (text != nullptr && size > 0)
        std::snprintf(text, size, "%s", s.firstViolation.c_str());
    return s.firstViolation.size();
}

QZD_API uint8_t QZD_PatternByte(uint32_t frame, size_t offset) { return patternByte(frame, offset); }

QZD_API long long QZD_CheckPattern(const void* data, size_t size, uint32_t frame)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        if (bytes[i] != patternByte(frame, i))
            return static_cast<long long>(i);
    return -1;
}

} // extern "C"
