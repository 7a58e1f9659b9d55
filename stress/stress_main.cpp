// qz_stress: consumer threads call the producer at random for a bounded time,
// with valid, stale and bogus handles, against four virtual cameras that
// stream unpaced.
//
// Every call's result is checked against the codes that call may return, and
// every reply buffer against writes past the size it was given. A watchdog
// ends the run with every thread's stack when no call has returned for 10 s,
// or when one call has been running too long.
//
//   qz_stress [--seconds N] [--threads N] [--seed N]
//
// Exit status 0 when every check held; 1 for a wrong result; 3 for a hang.
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "GenTL.h"
#include "QzVirtualCameraControl.h"
#include "support/Producer.h"
#ifdef QZ_STRESS_CHECKING_DOUBLE
#include "QzCheckingDouble.h"
#endif

namespace {

using namespace GenTL;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Options and randomness

struct Options {
    // Has to be above zero; parseOptions turns down anything else, including text that atof reads
    // as 0.
    double seconds = 20.0;
    int threads = 16;
    // main puts the clock's value here before parsing, so a run without --seed draws different
    // numbers each time.
    uint64_t seed = 0;
};

// xorshift64*: small, fast and reproducible per thread.
class Rng {
public:
    // The state must never be zero, because the shifts and XORs turn zero into zero and every
    // later number would be 0. A seed of 0 is therefore replaced by a fixed non-zero constant.
    explicit Rng(uint64_t seed) : state_(seed != 0 ? seed : 0x9E3779B97F4A7C15ull) {}
    uint64_t next()
    {
        // These three steps advance the state. The product below only scrambles the returned
        // number and is not fed back into the state.
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    // Gives 0 to n - 1, so below(20) ends at 19. For n == 0 it gives 0 instead of dividing by
    // zero.
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(next() % n); }
    // True about once in n calls, and on every call when n is 1.
    bool oneIn(uint32_t n) { return below(n) == 0; }
    // Repeating a value raises its share: {0, 0, 1} gives 0 two times in three. The list must not
    // be empty, since its first element would still be read. All elements are evaluated before the
    // choice, so one that draws a random number itself advances the generator even when it is not
    // picked.
    template <typename T>
    T pick(std::initializer_list<T> values)
    {
        return values.begin()[below(static_cast<uint32_t>(values.size()))];
    }

private:
    uint64_t state_;
};

// ---------------------------------------------------------------------------
// The calls and the codes each may return

// Codes shared by the tables.
constexpr GC_ERROR S = GC_ERR_SUCCESS;
// A listed error code is no failure of the run: handles are drawn at random, and another thread
// may close one between the draw and the call.
constexpr GC_ERROR H = GC_ERR_INVALID_HANDLE;
constexpr GC_ERROR X = GC_ERR_RESOURCE_EXHAUSTED; // unknown handle before the kind's first object
constexpr GC_ERROR P = GC_ERR_INVALID_PARAMETER;
constexpr GC_ERROR B = GC_ERR_BUFFER_TOO_SMALL;
constexpr GC_ERROR NI = GC_ERR_NOT_IMPLEMENTED;
constexpr GC_ERROR NA = GC_ERR_NOT_AVAILABLE;
constexpr GC_ERROR U = GC_ERR_RESOURCE_IN_USE;
constexpr GC_ERROR AD = GC_ERR_ACCESS_DENIED;
// EventGetData, EventKill and EventFlush answer this for a handle no stream
// slot holds.
constexpr GC_ERROR K = static_cast<GC_ERROR>(0x80000000u);

// One row per call: its name, then the codes it may return. The enum and the table below are both
// expanded from this list, so a new call is added here only. A code left out of a row turns into a
// violation when it is returned; DSGetBufferPartInfo, for one, has no success code in its row.
#define QZ_STRESS_CALLS(C)                                                                          \
    C(GCGetInfo, S, P, B, NI, NA)                                                                   \
    C(GCGetLastError, S, P, B)                                                                      \
    C(TLOpen, S, U, P)                                                                              \
    C(TLClose, S, H)                                                                                \
    C(TLGetInfo, S, H, P, B, NI, NA)                                                                \
    C(TLGetNumInterfaces, S, H, P)                                                                  \
    C(TLGetInterfaceID, S, H, P, B, GC_ERR_INVALID_INDEX)                                           \
    C(TLGetInterfaceInfo, S, H, P, B, NI, NA)                                                       \
    C(TLOpenInterface, S, H, P, U)                                                                  \
    C(TLUpdateInterfaceList, S, H)                                                                  \
    C(IFClose, S, H)                                                                                \
    C(IFGetInfo, S, H, P, B, NI, NA)                                                                \
    C(IFGetNumDevices, S, H, P)                                                                     \
    C(IFGetDeviceID, S, H, P, B, GC_ERR_INVALID_INDEX)                                              \
    C(IFUpdateDeviceList, S, H)                                                                     \
    C(IFGetDeviceInfo, S, H, P, B, NI, NA, GC_ERR_INVALID_ID)                                       \
    C(IFOpenDevice, S, H, P, X, AD, GC_ERR_INVALID_ID)                                              \
    C(IFGetParentTL, S, H, P)                                                                       \
    C(DevGetPort, S, H, X, P)                                                                       \
    C(DevGetNumDataStreams, S, H, X, P)                                                             \
    C(DevGetDataStreamID, S, H, X, P, B, GC_ERR_INVALID_INDEX)                                      \
    C(DevOpenDataStream, S, H, X, P, U)                                                             \
    C(DevGetInfo, S, H, X, P, B, NI, NA, GC_ERR_INVALID_ID)                                         \
    C(DevClose, S, H, X)                                                                            \
    C(DevGetParentIF, S, H, X, P)                                                                   \
    C(DSAnnounceBuffer, S, H, X, P, U)                                                              \
    C(DSAllocAndAnnounceBuffer, S, H, X, P)                                                         \
    C(DSFlushQueue, S, H, X, NI)                                                                    \
    C(DSStartAcquisition, S, H, X, P, U, NI, GC_ERR_INVALID_BUFFER, GC_ERR_ABORT)                   \
    C(DSStopAcquisition, S, H, X, U, NI, GC_ERR_ABORT)                                              \
    C(DSGetInfo, S, H, X, P, B, NI, NA)                                                             \
    C(DSGetBufferID, S, H, X, P, GC_ERR_INVALID_INDEX)                                              \
    C(DSClose, S, H, X)                                                                             \
    C(DSRevokeBuffer, S, H, X, GC_ERR_BUSY)                                                         \
    C(DSQueueBuffer, S, H, X, P, U)                                                                 \
    C(DSGetBufferInfo, S, H, X, P, B, NI)                                                           \
    C(DSGetBufferChunkData, S, H, X, P)                                                             \
    C(DSGetParentDev, S, H, X, P)                                                                   \
    C(DSGetNumBufferParts, S, H, X, P)                                                              \
    C(DSGetBufferPartInfo, H, X, GC_ERR_INVALID_INDEX)                                              \
    C(GCRegisterEvent, S, H, X, P, U, NI, NA)                                                       \
    C(GCUnregisterEvent, S, H, X, NI)                                                               \
    C(EventGetData, S, H, X, K, P, B, GC_ERR_TIMEOUT, GC_ERR_ABORT)                                 \
    C(EventGetInfo, S, H, X, P, B, NI)                                                              \
    C(EventFlush, S, H, X, K)                                                                       \
    C(EventKill, S, H, X, K)                                                                        \
    C(GCReadPort, S, H, X, P, AD, NA, NI, GC_ERR_INVALID_BUFFER)                                    \
    C(GCWritePort, S, H, X, P, AD, NA, NI, GC_ERR_INVALID_BUFFER)                                   \
    C(GCReadPortStacked, S, H, X, P, AD, NA, NI, GC_ERR_INVALID_BUFFER)                             \
    C(GCWritePortStacked, S, H, X, P, AD, NA, NI, GC_ERR_INVALID_BUFFER)                            \
    C(GCGetPortURL, S, H, X, P, B, NA, AD, GC_ERR_INVALID_BUFFER)                                   \
    C(GCGetPortInfo, S, H, X, P, B, NI, NA, AD, GC_ERR_INVALID_BUFFER)                              \
    C(GCGetNumPortURLs, S, H, X, P)                                                                 \
    C(GCGetPortURLInfo, S, H, X, P, B, NI, NA, AD, GC_ERR_INVALID_BUFFER, GC_ERR_INVALID_INDEX)

// The values count up from 0 in row order, which makes each one the index of its call in kCalls
// and resultCounts. FnCount comes last and so equals the number of rows.
enum Fn {
#define QZ_STRESS_ENUM(name, ...) Fn_##name,
    QZ_STRESS_CALLS(QZ_STRESS_ENUM)
#undef QZ_STRESS_ENUM
        FnCount
};

// The name is the text of the macro argument and is used in messages and in the final statistics.
struct CallTable {
    const char* name;
    std::vector<GC_ERROR> allowed;
};

const CallTable kCalls[FnCount] = {
#define QZ_STRESS_ROW(name, ...) {#name, {__VA_ARGS__}},
    QZ_STRESS_CALLS(QZ_STRESS_ROW)
#undef QZ_STRESS_ROW
};

// ---------------------------------------------------------------------------
// Shared state

constexpr int kSlots = 6;        // device slots: device, remote port, stream, event
// When a slot's entries are taken, a new buffer replaces one at random, and the replaced buffer
// may still be announced to its stream.
constexpr int kBuffersPerSlot = 8;
// Serves two purposes: the distance between announced blocks, and the largest size a Reply can
// offer. The announce sizes in opAnnounce must not exceed it, or neighbouring blocks would
// overlap.
constexpr std::size_t kArenaBlock = 4096;
// With 4096 blocks of 4096 bytes the arena takes 16 MiB. Once it is used up, opAnnounce goes on
// with memory allocated by the producer.
constexpr std::size_t kArenaBlocks = 4096;
// Room for this many bytes must follow the largest reply size in Reply::bytes, since the guard
// moves with the size.
constexpr std::size_t kCanary = 32;
// Sets the length of the workers array, so parseOptions must refuse a larger thread count.
constexpr int kMaxThreads = 64;
#ifdef QZ_STRESS_EMULATED
constexpr bool kEmulated = true; // gdb would attach to the emulator
#else
constexpr bool kEmulated = false;
#endif
constexpr int64_t kHangNs = 10'000'000'000;       // no call returned, or one finite call ran this long
constexpr int64_t kInfiniteHangNs = 30'000'000'000; // one infinite wait ran this long

// Handles the threads have seen; entries are overwritten, never cleared, so
// that closed objects stay around as stale handles.
struct HandlePool {
    // Every entry is atomic because any thread may store a handle while others load it. Null means
    // that nothing has been opened yet, and is then passed to the calls like any other value.
    std::atomic<void*> system{nullptr};
    std::atomic<void*> iface{nullptr};
    std::atomic<void*> device[kSlots] = {};
    std::atomic<void*> port[kSlots] = {};
    // Stream and event handles go into the slot their parent was drawn from. This only makes
    // related handles likely to meet: another thread may have replaced the parent by then.
    std::atomic<void*> stream[kSlots] = {};
    std::atomic<void*> event[kSlots] = {};
    std::atomic<uintptr_t> buffer[kSlots][kBuffersPerSlot] = {};
};

HandlePool pool;
int bogusTarget; // its address is a bogus handle that points at real memory

// Consumer memory for DSAnnounceBuffer: each block is announced once and
// never reused, so that no two streams ever write the same bytes; freed after
// the producer is closed.
unsigned char* arena = nullptr;
// Only ever grows. It can pass kArenaBlocks by a few when several threads take a block at once, so
// the number obtained has to be tested again.
std::atomic<std::size_t> arenaNext{0};

// What the watchdog needs to know about one thread. The thread itself writes the fields, and the
// atomic ones are read while it runs.
struct Worker {
    int index = 0;
    // Needed to send SIGUSR2 to this thread alone when its stack is wanted.
    pthread_t thread{};
    std::atomic<int64_t> callStartNs{0}; // 0 while not in a call
    std::atomic<int> currentFn{-1};
    std::atomic<bool> currentInfinite{false};
    // A plain counter is enough: only its own thread adds to it, and main reads it after joining
    // that thread.
    uint64_t calls = 0;
};

Worker workers[kMaxThreads];
int workerCount = 0;
// Shared by all threads: a return anywhere shows that the producer as a whole still moves, while
// callStartNs shows a single stuck thread.
std::atomic<int64_t> lastReturnNs{0};
// Counts every violation, including those no longer printed, and decides the exit status.
std::atomic<uint64_t> violations{0};
std::atomic<uint64_t> resultCounts[FnCount][24] = {}; // [0] success, [1..22] -1001..-1022, [23] other
std::atomic<uint64_t> framesFetched{0};
std::atomic<uint64_t> wakeups{0}; // infinite waits that returned
// Small against the default of 16 threads, so that most threads keep making calls while these
// wait.
constexpr int kMaxInfiniteWaiters = 4;
std::atomic<int> infiniteWaiters{0};

// Taken from the steady clock, so that setting the system time during a run can neither fake a
// hang nor hide one.
int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Declared separately to carry the attribute, which lets the compiler check the arguments against
// the format string.
void violation(const char* format, ...) __attribute__((format(printf, 1, 2)));
void violation(const char* format, ...)
{
    // Counting comes before the limit on messages: only the first 40 are printed, but the later
    // ones still make the run fail.
    const uint64_t n = violations.fetch_add(1);
    if (n >= 40)
        return;
    va_list args;
    va_start(args, format);
    std::fputs("qz_stress: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

// Maps a result to its column in resultCounts: success to 0, -1001 to 1, -1022 to 22. Everything
// else, such as the value of K, shares column 23.
int resultIndex(GC_ERROR r)
{
    if (r == 0)
        return 0;
    if (r <= -1001 && r >= -1022)
        return -r - 1000;
    return 23;
}

// ---------------------------------------------------------------------------
// Calling with bookkeeping

template <typename Call>
GC_ERROR call(Worker& w, Fn fn, Call&& body, bool infinite = false)
{
    // The function and the kind of wait are stored before the start time. A watchdog that sees a
    // non-zero start therefore finds the name and the time limit that belong to this call, not
    // those of the previous one.
    w.currentFn.store(fn);
    w.currentInfinite.store(infinite);
    w.callStartNs.store(nowNs());
    const GC_ERROR r = body();
    // The return is recorded before the thread is marked as idle, so the watchdog does not see an
    // idle thread whose last return is still unrecorded.
    lastReturnNs.store(nowNs());
    w.callStartNs.store(0);
    ++w.calls;
    // Relaxed order is enough, because main reads these counts only after the workers have been
    // joined.
    resultCounts[fn][resultIndex(r)].fetch_add(1, std::memory_order_relaxed);
    const std::vector<GC_ERROR>& allowed = kCalls[fn].allowed;
    // The check knows nothing of the arguments: it accepts each code in the row, whatever handle
    // or pointer was passed.
    if (std::find(allowed.begin(), allowed.end(), r) == allowed.end())
        violation("%s returned %d (0x%08x), not one of its codes", kCalls[fn].name, static_cast<int>(r),
                  static_cast<unsigned>(r));
    return r;
}

// A reply buffer with guard bytes right after the size the call is given.
struct Reply {
    // Sized for the largest reply plus the guard behind it, so prepare and check stay inside the
    // array for every size up to kArenaBlock.
    alignas(16) unsigned char bytes[kArenaBlock + kCanary];
    std::size_t size = 0;
    bool useBuffer = true;
    bool useSize = true;

    // Must run before each call that check is to judge, since it picks the size and writes the
    // guard for that size. The bytes in front of the guard keep what earlier calls left there.
    void prepare(Rng& rng, std::size_t largest = 1024)
    {
        // Small and odd sizes lie around the widths of numbers and short texts, so that many
        // replies do not fit and the too-small paths are exercised as well.
        size = rng.pick<std::size_t>({0, 1, 2, 3, 4, 7, 8, 9, 16, 63, 64, 255, 256, 512, largest});
        if (size > kArenaBlock)
            size = kArenaBlock;
        useBuffer = !rng.oneIn(8);
        useSize = !rng.oneIn(16);
        // With a size of 4, for example, bytes 4 to 35 become the guard, and the call may write to
        // bytes 0 to 3 only.
        std::memset(bytes + size, 0xA5, kCanary);
    }
    void* buffer() { return useBuffer ? bytes : nullptr; }
    // The call may write the size it needs back through this pointer. Callers therefore save size
    // before the call and give that copy to check.
    std::size_t* sizePtr() { return useSize ? &size : nullptr; }
    // `given` is the size before the call.
    void check(const char* what, std::size_t given)
    {
        // One message per reply is enough, so the loop ends at the first changed byte. The guard
        // is intact as well when the call got no buffer and wrote nothing.
        for (std::size_t i = 0; i < kCanary; ++i) {
            if (bytes[given + i] != 0xA5) {
                violation("%s wrote past the %zu bytes it was given", what, given);
                return;
            }
        }
    }
};

// A handle from the pool (mostly of the wanted kind), another kind's, a
// bogus value or null.
void* anyPooled(Rng& rng)
{
    // Each kind has the same chance, whatever kind the call expects, so a device handle may well
    // reach a call that wants a stream.
    switch (rng.below(6)) {
    case 0: return pool.system.load();
    case 1: return pool.iface.load();
    case 2: return pool.device[rng.below(kSlots)].load();
    case 3: return pool.port[rng.below(kSlots)].load();
    case 4: return pool.stream[rng.below(kSlots)].load();
    default: return pool.event[rng.below(kSlots)].load();
    }
}

// Covers null, the lowest and highest addresses, a valid address that is no handle, and random
// numbers. None of these is taken from the pool.
void* bogus(Rng& rng)
{
    switch (rng.below(5)) {
    case 0: return nullptr;
    case 1: return reinterpret_cast<void*>(static_cast<uintptr_t>(1));
    case 2: return reinterpret_cast<void*>(UINTPTR_MAX);
    case 3: return &bogusTarget;
    // Setting the lowest bit keeps the number from being zero and makes it odd, so it is not the
    // address of any object with an alignment of two or more.
    default: return reinterpret_cast<void*>(static_cast<uintptr_t>(rng.next()) | 1u);
    }
}

void* pickHandle(Rng& rng, std::atomic<void*>& preferred)
{
    // Of 20 draws, 15 on average take the wanted entry, 3 any pooled handle and 2 a bogus one.
    // Most calls thus get past the handle check and into the code behind it.
    const uint32_t r = rng.below(20);
    if (r < 15)
        return preferred.load();
    if (r < 18)
        return anyPooled(rng);
    return bogus(rng);
}

// The slot is reported even when the handle came from elsewhere. Callers use it to file the result
// next to its likely parent.
void* pickSlotHandle(Rng& rng, std::atomic<void*>* kind, int& slot)
{
    slot = static_cast<int>(rng.below(kSlots));
    return pickHandle(rng, kind[slot]);
}

BUFFER_HANDLE pickBuffer(Rng& rng, int slot)
{
    // Seven in ten come from the same slot, so they often belong to the stream in use. Two in ten
    // may belong to another stream, and the rest are fixed numbers.
    const uint32_t r = rng.below(10);
    if (r < 7)
        return reinterpret_cast<BUFFER_HANDLE>(pool.buffer[slot][rng.below(kBuffersPerSlot)].load());
    if (r < 9)
        return reinterpret_cast<BUFFER_HANDLE>(pool.buffer[rng.below(kSlots)][rng.below(kBuffersPerSlot)].load());
    // Mixes both forms: 6, 22 and 16000006 pass wellFormedBufferHandle, while 0, 7 and UINTPTR_MAX
    // do not. The first group can only be refused by looking the buffer up.
    return reinterpret_cast<BUFFER_HANDLE>(rng.pick<uintptr_t>({0, 6, 7, 22, 16 * 1000000 + 6, UINTPTR_MAX}));
}

// Overwrites a random entry without revoking the buffer named there. Such a buffer can come back
// into the pool through DSGetBufferID.
void rememberBuffer(Rng& rng, int slot, BUFFER_HANDLE h)
{
    pool.buffer[slot][rng.below(kBuffersPerSlot)].store(reinterpret_cast<uintptr_t>(h));
}

bool wellFormedBufferHandle(BUFFER_HANDLE h)
{
    const auto v = reinterpret_cast<uintptr_t>(h);
    // Valid handle values are 6, 22, 38 and so on, in steps of 16. A value of 23 leaves a
    // remainder of 1 and is reported as malformed.
    return v >= 6 && (v - 6) % 16 == 0;
}

int32_t randomCommand(Rng& rng, int32_t highest)
{
    // One draw in ten leaves the normal range: a negative command, the largest positive one, or
    // 1000 and 1001.
    if (rng.oneIn(10))
        return rng.pick<int32_t>({-1, 1000, 1001, 0x7FFFFFFF});
    // Goes one past the highest command: with a highest of 4 the result is 0 to 5, so the first
    // undefined number is tried too.
    return static_cast<int32_t>(rng.below(static_cast<uint32_t>(highest) + 2));
}

uint64_t randomAddress(Rng& rng)
{
    // The two addresses ending in F0 lie 16 bytes below the end of the 32-bit and the 64-bit
    // range, so longer accesses there run over that end. The last element gives an address below
    // 0x100000.
    return rng.pick<uint64_t>({0x0, 0x4, 0x48, 0xD8, 0xE8, 0x200, 0x1D0, 0x10000, 0x10020, 0x10040, 0x100000,
                               0x186a0, 0xFFFFFFF0, 0xFFFFFFFFFFFFFFF0ull, rng.next() & 0xFFFFF});
}

// ---------------------------------------------------------------------------
// The operations

using Op = void (*)(Worker&, Rng&, Reply&);

// Most of these calls find a system already open and get U. Until the first one succeeds, the pool
// holds null and other operations work with null handles.
void opOpenSystem(Worker& w, Rng& rng, Reply&)
{
    TL_HANDLE h = nullptr;
    const bool valid = !rng.oneIn(20);
    if (call(w, Fn_TLOpen, [&] { return GENTL(TLOpen)(valid ? &h : nullptr); }) == S)
        pool.system.store(h);
}

// The closed handle stays in the pool and goes on being used as a stale one until the next open
// replaces it.
void opCloseSystem(Worker& w, Rng& rng, Reply&)
{
    void* h = pickHandle(rng, pool.system);
    call(w, Fn_TLClose, [&] { return GENTL(TLClose)(h); });
}

void opOpenInterface(Worker& w, Rng& rng, Reply&)
{
    void* sys = pickHandle(rng, pool.system);
    IF_HANDLE h = nullptr;
    const char* id = rng.pick<const char*>({"GigE Vision", "GigE Vision", "", "unknown", nullptr});
    // The argument lambda runs exactly once, inside call, so drawing random numbers in it does not
    // repeat or skip any.
    if (call(w, Fn_TLOpenInterface, [&] { return GENTL(TLOpenInterface)(sys, id, rng.oneIn(20) ? nullptr : &h); }) ==
        S)
        pool.iface.store(h);
}

void opCloseInterface(Worker& w, Rng& rng, Reply&)
{
    void* h = pickHandle(rng, pool.iface);
    call(w, Fn_IFClose, [&] { return GENTL(IFClose)(h); });
}

// The changed flag is not examined, because another thread may have updated the same list just
// before.
void opUpdateDevices(Worker& w, Rng& rng, Reply&)
{
    void* h = pickHandle(rng, pool.iface);
    bool8_t changed = 0;
    call(w, Fn_IFUpdateDeviceList,
         [&] { return GENTL(IFUpdateDeviceList)(h, rng.oneIn(4) ? nullptr : &changed, rng.pick<uint64_t>({0, 100})); });
}

// Looks up an ID first and then opens the device by it, as a consumer would. The new handle goes
// into a random slot and replaces the one there without closing it, so older devices stay open
// until the interface or the system is closed or another thread still holds their handle.
void opOpenDevice(Worker& w, Rng& rng, Reply&)
{
    void* iface = pickHandle(rng, pool.iface);
    char id[512] = {};
    std::size_t size = sizeof id;
    // There are four cameras, so 4 and 5 are past the end of the list and lead to the fallback IDs
    // below.
    const uint32_t index = rng.below(6);
    if (call(w, Fn_IFGetDeviceID, [&] { return GENTL(IFGetDeviceID)(iface, index, id, &size); }) != S)
        std::snprintf(id, sizeof id, "%s", rng.pick<const char*>({"", "QZV-0002", "no such camera"}));
    // Control access is listed twice to make it the most common, since streaming needs a device
    // that was opened for it.
    const DEVICE_ACCESS_FLAGS flags = rng.pick<DEVICE_ACCESS_FLAGS>(
        {DEVICE_ACCESS_CONTROL, DEVICE_ACCESS_CONTROL, DEVICE_ACCESS_READONLY, DEVICE_ACCESS_EXCLUSIVE,
         DEVICE_ACCESS_NONE, 99});
    DEV_HANDLE h = nullptr;
    const bool nullId = rng.oneIn(30);
    if (call(w, Fn_IFOpenDevice, [&] {
            return GENTL(IFOpenDevice)(iface, nullId ? nullptr : id, flags, rng.oneIn(30) ? nullptr : &h);
        }) == S)
        pool.device[rng.below(kSlots)].store(h);
}

void opCloseDevice(Worker& w, Rng& rng, Reply&)
{
    int slot = 0;
    void* h = pickSlotHandle(rng, pool.device, slot);
    call(w, Fn_DevClose, [&] { return GENTL(DevClose)(h); });
}

void opOpenStream(Worker& w, Rng& rng, Reply&)
{
    int slot = 0;
    void* dev = pickSlotHandle(rng, pool.device, slot);
    DS_HANDLE h = nullptr;
    // The real stream ID makes up half of the draws; the others test how the ID argument is
    // handled.
    const char* id = rng.pick<const char*>({"Stream0", "Stream0", "", nullptr});
    if (call(w, Fn_DevOpenDataStream,
             [&] { return GENTL(DevOpenDataStream)(dev, id, rng.oneIn(30) ? nullptr : &h); }) == S)
        pool.stream[slot].store(h);
}

// May hit a stream that is acquiring or has a thread waiting on it, which is exactly the kind of
// overlap the run is after.
void opCloseStream(Worker& w, Rng& rng, Reply&)
{
    int slot = 0;
    void* h = pickSlotHandle(rng, pool.stream, slot);
    call(w, Fn_DSClose, [&] { return GENTL(DSClose)(h); });
}

void opGetPort(Worker& w, Rng& rng, Reply&)
{
    int slot = 0;
    void* dev = pickSlotHandle(rng, pool.device, slot);
    PORT_HANDLE h = nullptr;
    if (call(w, Fn_DevGetPort, [&] { return GENTL(DevGetPort)(dev, rng.oneIn(20) ? nullptr : &h); }) == S)
        pool.port[slot].store(h);
}

void opRegisterEvent(Worker& w, Rng& rng, Reply&)
{
    int slot = 0;
    void* ds = pickSlotHandle(rng, pool.stream, slot);
    EVENT_HANDLE h = nullptr;
    // One in ten asks for the error event instead of the new-buffer event; NI and NA in the row
    // allow it to be refused.
    const EVENT_TYPE type = rng.oneIn(10) ? EVENT_ERROR : EVENT_NEW_BUFFER;
    if (call(w, Fn_GCRegisterEvent,
             [&] { return GENTL(GCRegisterEvent)(ds, type, rng.oneIn(20) ? nullptr : &h); }) == S)
        pool.event[slot].store(h);
}

void opUnregisterEvent(Worker& w, Rng& rng, Reply&)
{
    int slot = 0;
    // Events are unregistered by stream and type, not by the event handle, so the handle in
    // pool.event stays behind as a stale one.
    void* ds = pickSlotHandle(rng, pool.stream, slot);
    const EVENT_TYPE type = rng.oneIn(10) ? EVENT_ERROR : EVENT_NEW_BUFFER;
    call(w, Fn_GCUnregisterEvent, [&] { return GENTL(GCUnregisterEvent)(ds, type); });
}

// Announces a buffer from the arena or has the producer allocate one, then files the handle and
// usually queues it. Both ways share the check and the queueing at the end.
void opAnnounce(Worker& w, Rng& rng, Reply&)
{
    int slot = 0;
    void* ds = pickSlotHandle(rng, pool.stream, slot);
    BUFFER_HANDLE h = nullptr;
    BUFFER_HANDLE* out = rng.oneIn(30) ? nullptr : &h;
    GC_ERROR r;
    // The first test avoids taking numbers once the arena is used up, but two threads may both
    // pass it with one block left. fetch_add then gives them 4095 and 4096, and the second falls
    // through to producer memory.
    const std::size_t block = arenaNext.load() < kArenaBlocks && rng.oneIn(2) ? arenaNext.fetch_add(1) : kArenaBlocks;
    if (block < kArenaBlocks) {
        unsigned char* memory = rng.oneIn(30) ? nullptr : arena + block * kArenaBlock;
        // An image of the virtual cameras takes 2048 bytes, so 2047 is one byte short, 2048 fits
        // exactly and 4096 fills the whole block.
        const std::size_t size = rng.pick<std::size_t>({1, 100, 2047, 2048, 2048, 4096});
        r = call(w, Fn_DSAnnounceBuffer, [&] { return GENTL(DSAnnounceBuffer)(ds, memory, size, memory, out); });
    } else {
        // Very rarely asks for SIZE_MAX bytes, which no allocation can satisfy and which overflows
        // if anything is added to it.
        const std::size_t size =
            rng.oneIn(500) ? SIZE_MAX : rng.pick<std::size_t>({0, 1, 2048, 2048, 4096, 65536});
        r = call(w, Fn_DSAllocAndAnnounceBuffer,
                 [&] { return GENTL(DSAllocAndAnnounceBuffer)(ds, size, &bogusTarget, out); });
    }
    if (r == S) {
        // Checked only after success, because h means nothing when the call failed.
        if (!wellFormedBufferHandle(h))
            violation("announce gave the malformed buffer handle %p", static_cast<void*>(h));
        rememberBuffer(rng, slot, h);
        // Usually queued at once, as a consumer does.
        if (!rng.oneIn(4))
            call(w, Fn_DSQueueBuffer, [&] { return GENTL(DSQueueBuffer)(ds, h); });
    }
}

// The buffer may be queued already, delivered, revoked or owned by another stream; the row lists a
// code for each refusal that is acceptable.
void opQueue(Worker& w, Rng& rng, Reply&)
{
    int slot = 0;
    void* ds = pickSlotHandle(rng, pool.stream, slot);
    BUFFER_HANDLE b = pickBuffer(rng, slot);
    call(w, Fn_DSQueueBuffer, [&] { return GENTL(DSQueueBuffer)(ds, b); });
}

// Each of the two output pointers is null in a third of the calls, independently of the other, so
// all four combinations occur.
void opRevoke(Worker& w, Rng& rng, Reply&)
{
    int slot = 0;
    void* ds = pickSlotHandle(rng, pool.stream, slot);
    BUFFER_HANDLE b = pickBuffer(rng, slot);
    void* memory = nullptr;
    void* priv = nullptr;
    call(w, Fn_DSRevokeBuffer, [&] {
        return GENTL(DSRevokeBuffer)(ds, b, rng.oneIn(3) ? nullptr : &memory, rng.oneIn(3) ? nullptr : &priv);
    });
}

void opFlush(Worker& w, Rng& rng, Reply&)
{
    int slot = 0;
    void* ds = pickSlotHandle(rng, pool.stream, slot);
    // Takes any number from 0 to 5 as the operation, whether or not a queue operation has that
    // value.
    const ACQ_QUEUE_TYPE op = static_cast<ACQ_QUEUE_TYPE>(rng.below(6));
    call(w, Fn_DSFlushQueue, [&] { return GENTL(DSFlushQueue)(ds, op); });
}

void opStart(Worker& w, Rng& rng, Reply&)
{
    int slot = 0;
    void* ds = pickSlotHandle(rng, pool.stream, slot);
    const ACQ_START_FLAGS flags = rng.oneIn(10) ? 1 : ACQ_START_FLAGS_DEFAULT;
    // Unlimited acquisitions are the most frequent, so streams tend to keep running. Counts of 1
    // and 10 make them end by themselves, and 0 tests the lower limit.
    const uint64_t count = rng.pick<uint64_t>({GENTL_INFINITE, GENTL_INFINITE, 1, 10, 0});
    call(w, Fn_DSStartAcquisition, [&] { return GENTL(DSStartAcquisition)(ds, flags, count); });
}

void opStop(Worker& w, Rng& rng, Reply&)
{
    int slot = 0;
    void* ds = pickSlotHandle(rng, pool.stream, slot);
    // The value 7 stands for a flag word that is neither of the two named ones.
    const ACQ_STOP_FLAGS flags = rng.pick<ACQ_STOP_FLAGS>({ACQ_STOP_FLAGS_DEFAULT, ACQ_STOP_FLAGS_KILL, 7});
    call(w, Fn_DSStopAcquisition, [&] { return GENTL(DSStopAcquisition)(ds, flags); });
}

// Picks one of five queries about a buffer that other threads may be filling, revoking or queueing
// at the same time.
void opBufferQueries(Worker& w, Rng& rng, Reply& reply)
{
    int slot = 0;
    void* ds = pickSlotHandle(rng, pool.stream, slot);
    BUFFER_HANDLE b = pickBuffer(rng, slot);
    switch (rng.below(5)) {
    case 0: {
        BUFFER_HANDLE h = nullptr;
        const uint32_t index = rng.pick<uint32_t>({0, 1, 2, 7, 100, 0xFFFFFFFF});
        if (call(w, Fn_DSGetBufferID, [&] { return GENTL(DSGetBufferID)(ds, index, rng.oneIn(20) ? nullptr : &h); }) ==
                S &&
            h != nullptr) {
            if (!wellFormedBufferHandle(h))
                violation("DSGetBufferID gave the malformed buffer handle %p", static_cast<void*>(h));
            // Brings buffers back into use whose pool entries were overwritten, and may put a
            // handle into the slot that other threads found as well.
            rememberBuffer(rng, slot, h);
        }
        break;
    }
    case 1: {
        reply.prepare(rng);
        const std::size_t given = reply.size;
        INFO_DATATYPE type = 0;
        // The highest command is that of the last entry tried by name; randomCommand adds the one
        // after it and some far outside.
        const int32_t cmd = randomCommand(rng, BUFFER_INFO_CONTAINS_CHUNKDATA);
        call(w, Fn_DSGetBufferInfo, [&] {
            return GENTL(DSGetBufferInfo)(ds, b, cmd, rng.oneIn(4) ? nullptr : &type, reply.buffer(), reply.sizePtr());
        });
        reply.check("DSGetBufferInfo", given);
        break;
    }
    case 2: {
        std::size_t chunks = 0;
        SINGLE_CHUNK_DATA data[4];
        call(w, Fn_DSGetBufferChunkData, [&] {
            return GENTL(DSGetBufferChunkData)(ds, b, rng.oneIn(2) ? nullptr : data, rng.oneIn(8) ? nullptr : &chunks);
        });
        break;
    }
    case 3: {
        uint32_t parts = 0;
        call(w, Fn_DSGetNumBufferParts,
             [&] { return GENTL(DSGetNumBufferParts)(ds, b, rng.oneIn(8) ? nullptr : &parts); });
        break;
    }
    default: {
        reply.prepare(rng);
        const std::size_t given = reply.size;
        INFO_DATATYPE type = 0;
        call(w, Fn_DSGetBufferPartInfo, [&] {
            return GENTL(DSGetBufferPartInfo)(ds, b, rng.below(3), static_cast<BUFFER_PART_INFO_CMD>(rng.below(12)),
                                              &type, reply.buffer(), reply.sizePtr());
        });
        reply.check("DSGetBufferPartInfo", given);
        break;
    }
    }
}

// Waits for a new buffer, checks the delivered handle and then acts like a consumer: it may ask
// for the filled size and mostly queues the buffer again. Without that last step the streams would
// run out of buffers.
void opEventGetData(Worker& w, Rng& rng, Reply& reply)
{
    int slot = 0;
    // A third of the waits use a stream handle in place of an event handle, which is why main
    // later kills both kinds.
    void* ev = rng.oneIn(3) ? pickSlotHandle(rng, pool.stream, slot) : pickSlotHandle(rng, pool.event, slot);
    uint64_t timeout = rng.pick<uint64_t>({0, 1, 5, 20, 100, GENTL_INFINITE, GENTL_INFINITE});
    // A few threads at most wait without a limit, so that the others go on
    // to make the stops, closes and kills that wake them.
    bool infinite = timeout == GENTL_INFINITE;
    // fetch_add returns the count before the addition, so the fifth thread sees 4, takes its
    // addition back and waits 50 instead. Counting first and testing afterwards keeps two threads
    // from both taking the last place.
    if (infinite && infiniteWaiters.fetch_add(1) >= kMaxInfiniteWaiters) {
        infiniteWaiters.fetch_sub(1);
        infinite = false;
        timeout = 50;
    }
    // Fits the event data exactly, is far too small, or leaves 8 bytes to spare. The guard is set
    // by hand because prepare would choose from its own sizes.
    std::size_t size = rng.pick<std::size_t>({sizeof(EVENT_NEW_BUFFER_DATA), sizeof(EVENT_NEW_BUFFER_DATA), 0, 1,
                                              sizeof(EVENT_NEW_BUFFER_DATA) + 8});
    const std::size_t given = size;
    std::memset(reply.bytes + given, 0xA5, kCanary);
    void* out = rng.oneIn(20) ? nullptr : reply.bytes;
    // The infinite flag goes along so that the watchdog allows this call 30 s instead of 10.
    const GC_ERROR r =
        call(w, Fn_EventGetData, [&] { return GENTL(EventGetData)(ev, out, rng.oneIn(20) ? nullptr : &size, timeout); },
             infinite);
    reply.check("EventGetData", given);
    if (infinite) {
        // The place is given back whatever the result, or the limit would be used up after four
        // failed waits.
        infiniteWaiters.fetch_sub(1);
        wakeups.fetch_add(1, std::memory_order_relaxed);
    }
    if (r != S)
        return;
    EVENT_NEW_BUFFER_DATA data;
    // The data is copied out of the reply buffer first, so the checks and calls below work on a
    // properly typed object.
    std::memcpy(&data, reply.bytes, sizeof data);
    if (!wellFormedBufferHandle(data.BufferHandle)) {
        violation("EventGetData delivered the malformed buffer handle %p", static_cast<void*>(data.BufferHandle));
        return;
    }
    framesFetched.fetch_add(1, std::memory_order_relaxed);
    // The image a consumer would read now.
    if (rng.oneIn(2)) {
        std::size_t filled = 0;
        std::size_t n = sizeof filled;
        // Another thread may revoke the buffer or close the stream after delivery. The result is
        // therefore only checked against the row, and filled is not looked at.
        call(w, Fn_DSGetBufferInfo, [&] {
            return GENTL(DSGetBufferInfo)(ev, data.BufferHandle, BUFFER_INFO_SIZE_FILLED, nullptr, &filled, &n);
        });
    }
    if (!rng.oneIn(5))
        call(w, Fn_DSQueueBuffer, [&] { return GENTL(DSQueueBuffer)(ev, data.BufferHandle); });
}

void opEventControl(Worker& w, Rng& rng, Reply& reply)
{
    int slot = 0;
    void* ev = pickSlotHandle(rng, pool.event, slot);
    // Two of the four values lead to the query, so kills, which end waits of other threads, make
    // up a quarter.
    switch (rng.below(4)) {
    case 0: call(w, Fn_EventKill, [&] { return GENTL(EventKill)(ev); }); break;
    case 1: call(w, Fn_EventFlush, [&] { return GENTL(EventFlush)(ev); }); break;
    default: {
        reply.prepare(rng);
        const std::size_t given = reply.size;
        INFO_DATATYPE type = 0;
        const int32_t cmd = randomCommand(rng, EVENT_INFO_DATA_SIZE_MAX);
        call(w, Fn_EventGetInfo,
             [&] { return GENTL(EventGetInfo)(ev, cmd, &type, reply.buffer(), reply.sizePtr()); });
        reply.check("EventGetInfo", given);
        break;
    }
    }
}

void opSystemQueries(Worker& w, Rng& rng, Reply& reply)
{
    void* sys = pickHandle(rng, pool.system);
    reply.prepare(rng);
    const std::size_t given = reply.size;
    INFO_DATATYPE type = 0;
    // A null type pointer is passed in a quarter of the calls, to test that the type can be left
    // out.
    INFO_DATATYPE* typePtr = rng.oneIn(4) ? nullptr : &type;
    switch (rng.below(7)) {
    case 0: {
        // Reaches up to three numbers past TL_INFO_GENTL_VER_MINOR, on top of the far values that
        // randomCommand mixes in.
        const int32_t cmd = randomCommand(rng, TL_INFO_GENTL_VER_MINOR + 2);
        call(w, Fn_GCGetInfo, [&] { return GENTL(GCGetInfo)(cmd, typePtr, reply.buffer(), reply.sizePtr()); });
        reply.check("GCGetInfo", given);
        break;
    }
    case 1: {
        const int32_t cmd = randomCommand(rng, TL_INFO_GENTL_VER_MINOR + 2);
        call(w, Fn_TLGetInfo, [&] { return GENTL(TLGetInfo)(sys, cmd, typePtr, reply.buffer(), reply.sizePtr()); });
        reply.check("TLGetInfo", given);
        break;
    }
    case 2: {
        uint32_t n = 0;
        call(w, Fn_TLGetNumInterfaces, [&] { return GENTL(TLGetNumInterfaces)(sys, rng.oneIn(10) ? nullptr : &n); });
        break;
    }
    case 3: {
        // Index 0 is the only one with an interface behind it and makes up half of the draws.
        const uint32_t index = rng.pick<uint32_t>({0, 0, 1, 0xFFFFFFFF});
        call(w, Fn_TLGetInterfaceID,
             [&] { return GENTL(TLGetInterfaceID)(sys, index, static_cast<char*>(reply.buffer()), reply.sizePtr()); });
        reply.check("TLGetInterfaceID", given);
        break;
    }
    case 4: {
        const int32_t cmd = randomCommand(rng, INTERFACE_INFO_TLTYPE + 2);
        call(w, Fn_TLGetInterfaceInfo, [&] {
            return GENTL(TLGetInterfaceInfo)(sys, "GigE Vision", cmd, typePtr, reply.buffer(), reply.sizePtr());
        });
        reply.check("TLGetInterfaceInfo", given);
        break;
    }
    case 5: {
        bool8_t changed = 0;
        call(w, Fn_TLUpdateInterfaceList,
             [&] { return GENTL(TLUpdateInterfaceList)(sys, rng.oneIn(4) ? nullptr : &changed, 0); });
        break;
    }
    default: {
        // The code read back is not compared with an expected one; only the result of the call and
        // the guard are checked.
        GC_ERROR code = 0;
        call(w, Fn_GCGetLastError, [&] {
            return GENTL(GCGetLastError)(rng.oneIn(10) ? nullptr : &code, static_cast<char*>(reply.buffer()),
                                         reply.sizePtr());
        });
        reply.check("GCGetLastError", given);
        break;
    }
    }
}

void opInterfaceQueries(Worker& w, Rng& rng, Reply& reply)
{
    // One handle and one prepared reply serve whichever query is picked; those that return a
    // number or a handle leave the reply alone.
    void* iface = pickHandle(rng, pool.iface);
    reply.prepare(rng);
    const std::size_t given = reply.size;
    INFO_DATATYPE type = 0;
    switch (rng.below(5)) {
    case 0: {
        const int32_t cmd = randomCommand(rng, INTERFACE_INFO_TLTYPE + 2);
        call(w, Fn_IFGetInfo, [&] { return GENTL(IFGetInfo)(iface, cmd, &type, reply.buffer(), reply.sizePtr()); });
        reply.check("IFGetInfo", given);
        break;
    }
    case 1: {
        uint32_t n = 0;
        call(w, Fn_IFGetNumDevices, [&] { return GENTL(IFGetNumDevices)(iface, rng.oneIn(10) ? nullptr : &n); });
        break;
    }
    case 2: {
        const uint32_t index = rng.below(6);
        call(w, Fn_IFGetDeviceID, [&] {
            return GENTL(IFGetDeviceID)(iface, index, static_cast<char*>(reply.buffer()), reply.sizePtr());
        });
        reply.check("IFGetDeviceID", given);
        break;
    }
    case 3: {
        char id[512] = {};
        std::size_t size = sizeof id;
        // Made directly instead of through call, so this preparing lookup is neither counted nor
        // compared with the table. If it fails, a fixed ID takes its place.
        if (GENTL(IFGetDeviceID)(iface, rng.below(5), id, &size) != S)
            std::snprintf(id, sizeof id, "%s", rng.pick<const char*>({"", "QZV-0003", "other"}));
        const int32_t cmd = randomCommand(rng, DEVICE_INFO_TIMESTAMP_FREQUENCY);
        call(w, Fn_IFGetDeviceInfo, [&] {
            return GENTL(IFGetDeviceInfo)(iface, rng.oneIn(30) ? nullptr : id, cmd, &type, reply.buffer(),
                                          reply.sizePtr());
        });
        reply.check("IFGetDeviceInfo", given);
        break;
    }
    default: {
        TL_HANDLE parent = nullptr;
        call(w, Fn_IFGetParentTL, [&] { return GENTL(IFGetParentTL)(iface, rng.oneIn(10) ? nullptr : &parent); });
        break;
    }
    }
}

void opDeviceQueries(Worker& w, Rng& rng, Reply& reply)
{
    int slot = 0;
    // The device may be closed by another thread during the query, so the same query can succeed
    // once and give H the next time.
    void* dev = pickSlotHandle(rng, pool.device, slot);
    reply.prepare(rng);
    const std::size_t given = reply.size;
    INFO_DATATYPE type = 0;
    switch (rng.below(4)) {
    case 0: {
        const int32_t cmd = randomCommand(rng, DEVICE_INFO_TIMESTAMP_FREQUENCY);
        call(w, Fn_DevGetInfo, [&] { return GENTL(DevGetInfo)(dev, cmd, &type, reply.buffer(), reply.sizePtr()); });
        reply.check("DevGetInfo", given);
        break;
    }
    case 1: {
        uint32_t n = 0;
        call(w, Fn_DevGetNumDataStreams,
             [&] { return GENTL(DevGetNumDataStreams)(dev, rng.oneIn(10) ? nullptr : &n); });
        break;
    }
    case 2: {
        const uint32_t index = rng.pick<uint32_t>({0, 0, 1});
        call(w, Fn_DevGetDataStreamID, [&] {
            return GENTL(DevGetDataStreamID)(dev, index, static_cast<char*>(reply.buffer()), reply.sizePtr());
        });
        reply.check("DevGetDataStreamID", given);
        break;
    }
    default: {
        IF_HANDLE parent = nullptr;
        call(w, Fn_DevGetParentIF, [&] { return GENTL(DevGetParentIF)(dev, rng.oneIn(10) ? nullptr : &parent); });
        break;
    }
    }
}

void opStreamQueries(Worker& w, Rng& rng, Reply& reply)
{
    int slot = 0;
    void* ds = pickSlotHandle(rng, pool.stream, slot);
    // The parent query needs no reply buffer and is done with before one is prepared.
    if (rng.oneIn(5)) {
        DEV_HANDLE parent = nullptr;
        call(w, Fn_DSGetParentDev, [&] { return GENTL(DSGetParentDev)(ds, rng.oneIn(10) ? nullptr : &parent); });
        return;
    }
    reply.prepare(rng);
    const std::size_t given = reply.size;
    INFO_DATATYPE type = 0;
    const int32_t cmd = randomCommand(rng, STREAM_INFO_BUF_ALIGNMENT);
    call(w, Fn_DSGetInfo, [&] { return GENTL(DSGetInfo)(ds, cmd, &type, reply.buffer(), reply.sizePtr()); });
    reply.check("DSGetInfo", given);
}

// Any handle kind may name a port.
void* pickPort(Rng& rng)
{
    int slot = 0;
    // Ports from DevGetPort get two of the six values, the other four kinds of handle one each.
    switch (rng.below(6)) {
    case 0: return pickHandle(rng, pool.system);
    case 1: return pickHandle(rng, pool.iface);
    case 2: return pickSlotHandle(rng, pool.device, slot);
    case 3: return pickSlotHandle(rng, pool.stream, slot);
    default: return pickSlotHandle(rng, pool.port, slot);
    }
}

void opPortRead(Worker& w, Rng& rng, Reply& reply)
{
    void* port = pickPort(rng);
    // Raises the largest size to 4096 bytes, so that long reads across several registers occur
    // too.
    reply.prepare(rng, kArenaBlock);
    const std::size_t given = reply.size;
    const uint64_t address = randomAddress(rng);
    call(w, Fn_GCReadPort, [&] { return GENTL(GCReadPort)(port, address, reply.buffer(), reply.sizePtr()); });
    reply.check("GCReadPort", given);
}

// Writes only registers that leave the cameras streaming (the user name, the
// heartbeat, the test pattern) and addresses nothing is mapped at.
void opPortWrite(Worker& w, Rng& rng, Reply&)
{
    void* port = pickPort(rng);
    unsigned char value[16] = {};
    const uint32_t pattern = rng.below(4);
    // The pattern number, 0 to 3, goes into the last of the four bytes, as for a value stored with
    // its highest byte first. In the heartbeat case the same bytes read 0x0B00 to 0x0B03, that is
    // 2816 to 2819.
    value[3] = static_cast<unsigned char>(pattern);
    uint64_t address = 0;
    std::size_t size = 4;
    switch (rng.below(4)) {
    case 0:
        // Starts 0 to 7 bytes into the name and writes 1 to 8 bytes, so the write ends at most 15
        // bytes from its start.
        address = QZV_REG_USER_DEFINED_NAME + rng.below(8);
        size = 1 + rng.below(8);
        std::memcpy(value, "stressed", 8);
        break;
    case 1:
        address = QZV_REG_HEARTBEAT_TIMEOUT;
        value[2] = 0x0B;
        break;
    case 2: address = QZV_REG_TEST_PATTERN; break;
    default: address = rng.pick<uint64_t>({0xFFFFFFF0, 0x3, 0x186a0, 0x7FFFFFFFFFFFull}); break;
    }
    const bool nullValue = rng.oneIn(20);
    call(w, Fn_GCWritePort,
         [&] { return GENTL(GCWritePort)(port, address, nullValue ? nullptr : value, rng.oneIn(20) ? nullptr : &size); });
}

void opPortStacked(Worker& w, Rng& rng, Reply& reply)
{
    void* port = pickPort(rng);
    PORT_REGISTER_STACK_ENTRY entries[4];
    // From 0 to 4 entries, never more than the array holds, because the call takes this count as
    // the array's length.
    std::size_t count = rng.below(5);
    for (std::size_t i = 0; i < 4; ++i) {
        entries[i].Address = randomAddress(rng);
        // The entries get separate areas at offsets 0, 64, 128 and 192, and no size is above 64,
        // so one entry cannot overwrite the data of another.
        entries[i].pBuffer = rng.oneIn(10) ? nullptr : reply.bytes + i * 64;
        entries[i].Size = rng.pick<std::size_t>({0, 4, 8, 64});
    }
    if (rng.oneIn(2)) {
        call(w, Fn_GCReadPortStacked, [&] {
            return GENTL(GCReadPortStacked)(port, rng.oneIn(20) ? nullptr : entries, rng.oneIn(20) ? nullptr : &count);
        });
    } else {
        // Writes to unmapped addresses only.
        for (PORT_REGISTER_STACK_ENTRY& e : entries)
            e.Address = rng.pick<uint64_t>({0xFFFFFFF0, 0x7FFFFFFFFFFFull});
        call(w, Fn_GCWritePortStacked, [&] {
            return GENTL(GCWritePortStacked)(port, rng.oneIn(20) ? nullptr : entries, rng.oneIn(20) ? nullptr : &count);
        });
    }
}

void opPortQueries(Worker& w, Rng& rng, Reply& reply)
{
    void* port = pickPort(rng);
    // Sizes up to 1024 are tried, enough for ordinary texts and often too little for them at the
    // lower end.
    reply.prepare(rng, 1024);
    const std::size_t given = reply.size;
    INFO_DATATYPE type = 0;
    switch (rng.below(4)) {
    case 0: {
        const int32_t cmd = randomCommand(rng, PORT_INFO_PORTNAME);
        call(w, Fn_GCGetPortInfo, [&] { return GENTL(GCGetPortInfo)(port, cmd, &type, reply.buffer(), reply.sizePtr()); });
        reply.check("GCGetPortInfo", given);
        break;
    }
    case 1:
        call(w, Fn_GCGetPortURL,
             [&] { return GENTL(GCGetPortURL)(port, static_cast<char*>(reply.buffer()), reply.sizePtr()); });
        reply.check("GCGetPortURL", given);
        break;
    case 2: {
        uint32_t n = 0;
        call(w, Fn_GCGetNumPortURLs, [&] { return GENTL(GCGetNumPortURLs)(port, rng.oneIn(10) ? nullptr : &n); });
        break;
    }
    default: {
        const int32_t cmd = randomCommand(rng, URL_INFO_FILENAME);
        // Index 0 is drawn half of the time; 1 and the largest number try what lies behind it.
        const uint32_t index = rng.pick<uint32_t>({0, 0, 1, 0xFFFFFFFF});
        call(w, Fn_GCGetPortURLInfo, [&] {
            return GENTL(GCGetPortURLInfo)(port, index, cmd, &type, reply.buffer(), reply.sizePtr());
        });
        reply.check("GCGetPortURLInfo", given);
        break;
    }
    }
}

// An operation's chance is its weight divided by the sum of all weights, so changing one weight
// shifts the chances of all others a little.
struct WeightedOp {
    Op op;
    uint32_t weight;
};

// Closing the system or the interface ends every stream, so those are rare.
const WeightedOp kOps[] = {
    {opOpenSystem, 50},      {opCloseSystem, 1},    {opOpenInterface, 100}, {opCloseInterface, 3},
    {opUpdateDevices, 600},   {opOpenDevice, 2000},   {opCloseDevice, 400},   {opOpenStream, 2000},
    {opCloseStream, 400},     {opGetPort, 800},       {opRegisterEvent, 1500}, {opUnregisterEvent, 200},
    {opAnnounce, 4000},       {opQueue, 5000},        {opRevoke, 1500},       {opFlush, 1000},
    {opStart, 2500},          {opStop, 800},          {opBufferQueries, 5000}, {opEventGetData, 8000},
    {opEventControl, 2000},   {opSystemQueries, 2000}, {opInterfaceQueries, 2500}, {opDeviceQueries, 2500},
    {opStreamQueries, 2500},  {opPortRead, 4000},     {opPortWrite, 1000},    {opPortStacked, 800},
    {opPortQueries, 3000},
};

Op pickOp(Rng& rng, uint32_t totalWeight)
{
    // Walks the table and subtracts each weight that does not cover r. For r = 120 the first two
    // entries leave 70 and then 69, which is below 100, so opOpenInterface is picked. totalWeight
    // must be the sum over kOps.
    uint32_t r = rng.below(totalWeight);
    for (const WeightedOp& o : kOps) {
        if (r < o.weight)
            return o.op;
        r -= o.weight;
    }
    // Not reached while totalWeight matches the table; it only gives the function a value on every
    // path.
    return kOps[0].op;
}

// ---------------------------------------------------------------------------
// The watchdog

void printBacktrace(int)
{
    // Runs as the SIGUSR2 handler on the thread whose stack is wanted, since backtrace can only
    // see the stack it is called on. The output goes straight to descriptor 2, without a stdio
    // buffer.
    void* frames[64];
    const int n = backtrace(frames, 64);
    char header[64];
    const int length = std::snprintf(header, sizeof header, "---- thread %ld\n", static_cast<long>(gettid()));
    if (length > 0)
        (void)!write(2, header, static_cast<std::size_t>(length));
    backtrace_symbols_fd(frames, n, 2);
}

// Reports what each worker is doing, prints the stacks and ends the process. It does not return,
// so the watchdog need not handle a second report.
void dumpAndExit(const char* reason)
{
    std::fprintf(stderr, "qz_stress: HANG: %s\n", reason);
    const int64_t now = nowNs();
    for (int i = 0; i < workerCount; ++i) {
        const int64_t start = workers[i].callStartNs.load();
        const int fn = workers[i].currentFn.load();
        // A start time of 0 marks a thread outside any call; otherwise the difference to now tells
        // how long the call has run.
        if (start != 0)
            std::fprintf(stderr, "  thread %2d in %s%s for %.1f s\n", i, fn >= 0 ? kCalls[fn].name : "?",
                         workers[i].currentInfinite.load() ? " (infinite)" : "", (now - start) / 1e9);
        else
            std::fprintf(stderr, "  thread %2d between calls\n", i);
    }
    // Sends the summary out before a child process or the signal handlers write to the same
    // descriptor.
    std::fflush(stderr);
    // gdb shows every thread, the acquisition threads included; without it,
    // or under an emulator, where it would see the emulator, each worker
    // prints its own stack.
    bool gdbRan = false;
    if (!kEmulated && access("/usr/bin/gdb", X_OK) == 0) {
        const pid_t self = getpid();
        // The debugger has to be another process, since it stops every thread of this one while it
        // reads their stacks.
        const pid_t child = fork();
        if (child == 0) {
            char pid[32];
            std::snprintf(pid, sizeof pid, "%d", static_cast<int>(self));
            // The debugger prints to standard output; this joins its text to the rest of the
            // report on standard error.
            dup2(2, 1);
            // The limit of 60 seconds keeps waitpid below from blocking forever if the debugger
            // itself gets stuck.
            execl("/usr/bin/timeout", "timeout", "60", "/usr/bin/gdb", "-p", pid, "-batch", "-ex",
                  "thread apply all bt", static_cast<char*>(nullptr));
            // Reached only when execl failed. The status is not 0, so the parent falls back to the
            // signals.
            _exit(127);
        }
        int status = 0;
        // A failed fork, a debugger ended by a signal and a non-zero status all count as not run.
        gdbRan = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // One thread at a time, with 200 ms to print, so that the stacks do not run into each other.
    // With 64 threads this takes nearly 13 s.
    for (int i = 0; i < workerCount && !gdbRan; ++i) {
        pthread_kill(workers[i].thread, SIGUSR2);
        usleep(200000);
    }
    std::fflush(stderr);
    // Leaves without running destructors or exit handlers, which could wait for the very threads
    // that hang.
    _exit(3);
}

void watchdog(const std::atomic<bool>& finished)
{
    while (!finished.load()) {
        // Looks five times a second, so a hang is noticed at most about 200 ms after its limit has
        // passed.
        usleep(200000);
        // Read before the start times. A call that begins during the loop gives a negative
        // difference and cannot be taken for a hang.
        const int64_t now = nowNs();
        if (now - lastReturnNs.load() > kHangNs)
            dumpAndExit("no call has returned for 10 s");
        for (int i = 0; i < workerCount; ++i) {
            const int64_t start = workers[i].callStartNs.load();
            if (start == 0)
                continue;
            // An unlimited wait may last until some other thread happens to stop, close or kill,
            // so it gets three times as long.
            const int64_t limit = workers[i].currentInfinite.load() ? kInfiniteHangNs : kHangNs;
            if (now - start > limit)
                dumpAndExit("one call has been running too long");
        }
    }
}

// ---------------------------------------------------------------------------

void runWorker(Worker& w, uint64_t seed, const std::atomic<bool>& stop)
{
    // Each worker has a generator of its own, so its draws depend on its seed alone and not on how
    // the threads interleave.
    Rng rng(seed);
    uint32_t total = 0;
    for (const WeightedOp& o : kOps)
        total += o.weight;
    // One reply buffer serves the thread for the whole run and is shared with no other thread, so
    // a changed guard points to the call just made.
    auto* reply = new Reply;
    while (!stop.load())
        pickOp(rng, total)(w, rng, *reply);
    delete reply;
}

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes a value, so a name at the end of the line is an error, as is an
        // unknown name.
        if (i + 1 >= argc)
            return false;
        if (arg == "--seconds")
            options.seconds = std::atof(argv[++i]);
        else if (arg == "--threads")
            options.threads = std::atoi(argv[++i]);
        else if (arg == "--seed")
            options.seed = std::strtoull(argv[++i], nullptr, 0);
        else
            return false;
    }
    // Text that is no number reads as 0 and is refused here for seconds and threads. A seed may be
    // any number, also hexadecimal with 0x.
    return options.seconds > 0 && options.threads >= 1 && options.threads <= kMaxThreads;
}

#ifdef QZ_STRESS_CHECKING_DOUBLE
// Against the checking camera double: four unpaced cameras whose handles it
// checks; the virtual camera's controls do not exist there.
#define QZD(name) (reinterpret_cast<decltype(&::name)>(::qztest::cameraSymbol(#name)))

bool setUpCameras()
{
    // Set before the reset that follows and before any thread exists, since changing the
    // environment is not meant to run alongside threads that read it.
    setenv("QZD_CAMERAS", "4", 1);
    return QZD(QZD_Reset) != nullptr && QZD(QZD_Reset)() == 0 && QZD(QZD_CameraCount)() == 4;
}

// The double's record of handle misuse joins the run's verdict.
void checkCameraUse()
{
    // Only the first misuse is described, and the whole record adds one violation, however many
    // misuses it holds.
    const uint64_t misuses = QZD(QZD_ViolationCount)();
    if (misuses != 0) {
        char text[256] = {};
        QZD(QZD_FirstViolation)(text, sizeof text);
        violation("the camera double saw %" PRIu64 " misuses of its handles, first: %s", misuses, text);
    }
}
#else
// Keeps main the same for both builds; there is no record of handle use to ask for here.
void checkCameraUse() {}

bool setUpCameras()
{
    setenv("QZ_VIRTUAL_CAMERAS", "4", 1);
    // A null symbol means that the camera library does not offer these controls. The order
    // matters, because the reset is called only after that test.
    if (QZV(QZV_Reset) == nullptr || QZV(QZV_Reset)() != 0 || QZV(QZV_CameraCount)() != 4)
        return false;
    // Mono8 takes one byte per pixel, so a 64 by 32 image is 2048 bytes, small enough for very
    // many frames and for the buffer sizes in opAnnounce.
    for (uint32_t camera = 0; camera < 4; ++camera) {
        // Unpaced: each request gets the next frame at once.
        if (QZV(QZV_SetAcquisitionFrameRate)(camera, 0, 30.0) != 0 ||
            QZV(QZV_SetImageFormat)(camera, 64, 32, QZV_PIXEL_MONO8) != 0)
            return false;
    }
    return true;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    Options options;
    // Comes before parsing, so that a --seed on the command line replaces it.
    options.seed = static_cast<uint64_t>(nowNs());
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: qz_stress [--seconds N] [--threads 1..%d] [--seed N]\n", kMaxThreads);
        // Status 2 stands for a run that never started: wrong options, no cameras or a failed
        // GCInitLib.
        return 2;
    }
    std::printf("qz_stress: %d threads for %.0f s, seed %" PRIu64 "\n", options.threads, options.seconds,
                options.seed);
    // The watchdog leaves through _exit, which drops unwritten stdio text, and the seed is needed
    // to draw the same numbers again.
    std::fflush(stdout);
#ifdef PR_SET_PTRACER
    // Where the kernel restricts tracing to ancestors of a process, this allows the debugger, a
    // child of this process, to attach.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
#endif
    // Installed before any worker starts, because the default action of SIGUSR2 would end the
    // process.
    struct sigaction action {};
    action.sa_handler = printBacktrace;
    sigaction(SIGUSR2, &action, nullptr);
    {
        void* warm[4];
        backtrace(warm, 4); // loads the unwinder before any signal needs it
    }

    if (!setUpCameras()) {
        std::fprintf(stderr, "qz_stress: cannot set up four cameras\n");
        return 2;
    }
    if (GENTL(GCInitLib)() != GC_ERR_SUCCESS) {
        std::fprintf(stderr, "qz_stress: GCInitLib failed\n");
        return 2;
    }
    // Left uninitialised; it has to outlive every stream that was given a block of it, so it is
    // deleted only after GCCloseLib.
    arena = new unsigned char[kArenaBlocks * kArenaBlock];
    // Set before the watchdog starts. With the initial 0, the time since the last return would
    // look like far more than 10 s.
    lastReturnNs.store(nowNs());

    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    // std::thread copies its arguments and an atomic cannot be copied, hence the reference
    // wrapper. finished must live until dog is joined.
    std::thread dog(watchdog, std::cref(finished));
    workerCount = options.threads;
    std::vector<std::thread> threads;
    for (int i = 0; i < workerCount; ++i) {
        workers[i].index = i;
        // i is captured by value because the loop goes on changing it while the thread starts;
        // options and stop outlive the threads.
        threads.emplace_back([i, &options, &stop] {
            workers[i].thread = pthread_self();
            // Adds a different multiple of a constant for each thread, starting at one, so that no
            // two threads draw the same sequence from one seed.
            runWorker(workers[i], options.seed + 0x1000193ull * static_cast<uint64_t>(i + 1), stop);
        });
    }

    const auto end = Clock::now() + std::chrono::duration<double>(options.seconds);
    while (Clock::now() < end)
        usleep(50000);
    // Workers look at this only between operations, so one inside a call first has to come back
    // from it.
    stop.store(true);

    // Threads in an infinite wait are woken by kills and finally by closing
    // the system; the watchdog still guards this.
    Worker closer;
    Rng rng(options.seed ^ 0xC105Eull);
    // Only a snapshot: a worker seen as idle may still begin another call of its last operation.
    // The joins below are what really waits for the end.
    auto allIdle = [&] {
        for (int i = 0; i < workerCount; ++i)
            if (workers[i].callStartNs.load() != 0)
                return false;
        return true;
    };
    // Up to 50 rounds of 20 ms give the waits about a second to end by kills, before the harder
    // step of closing the system.
    for (int round = 0; round < 50 && !allIdle(); ++round) {
        for (int s = 0; s < kSlots; ++s) {
            // Kills by event handle and by stream handle, since opEventGetData waits on both.
            // Stale or null entries give listed error codes and do no harm to the verdict.
            void* ev = pool.event[s].load();
            call(closer, Fn_EventKill, [&] { return GENTL(EventKill)(ev); });
            void* ds = pool.stream[s].load();
            call(closer, Fn_EventKill, [&] { return GENTL(EventKill)(ds); });
        }
        usleep(20000);
    }
    void* system = pool.system.load();
    // Must come before the joins: a worker still in an unlimited wait would otherwise keep join
    // from returning.
    call(closer, Fn_TLClose, [&] { return GENTL(TLClose)(system); });
    for (std::thread& t : threads)
        t.join();
    // Whatever system is still open closes here; a last open proves the
    // producer is usable after the run.
    TL_HANDLE last = nullptr;
    // A worker may have opened a system again after the close above, in its last operation. Its
    // handle is then in the pool, and closing it makes room for the final open.
    if (GENTL(TLOpen)(&last) == GC_ERR_RESOURCE_IN_USE) {
        void* open = pool.system.load();
        call(closer, Fn_TLClose, [&] { return GENTL(TLClose)(open); });
        if (GENTL(TLOpen)(&last) != GC_ERR_SUCCESS)
            violation("no system could be opened after the run");
    }
    // last stays null when no open succeeded, and then there is nothing to close.
    if (last != nullptr && GENTL(TLClose)(last) != GC_ERR_SUCCESS)
        violation("the system opened after the run did not close");
    // Set only now, so that the watchdog also covers the joins and the final opens and closes.
    finished.store(true);
    dog.join();
    GENTL(GCCloseLib)();
    delete[] arena;

    // Adds up the workers alone. The calls made by closer appear in the table printed below but
    // not in this sum, so the table can add up to more.
    uint64_t calls = 0;
    for (int i = 0; i < workerCount; ++i)
        calls += workers[i].calls;
    std::printf("qz_stress: %" PRIu64 " calls, %" PRIu64 " frames fetched, %" PRIu64 " infinite waits returned\n",
                calls, framesFetched.load(), wakeups.load());
    for (int fn = 0; fn < FnCount; ++fn) {
        uint64_t total = 0;
        // The sum over all 24 columns is the number of calls; column 0 alone is the number that
        // succeeded.
        for (auto& c : resultCounts[fn])
            total += c.load();
        std::printf("  %-26s %9" PRIu64 " calls, %9" PRIu64 " succeeded\n", kCalls[fn].name, total,
                    resultCounts[fn][0].load());
    }
    // Without a single frame the streaming paths were never exercised, so such a run must not pass
    // even if every result was allowed.
    if (framesFetched.load() == 0)
        violation("no frame was delivered in the whole run");
    checkCameraUse();
    // Read last, after the frame check and the camera check have had their chance to add to the
    // count.
    if (violations.load() != 0) {
        std::fprintf(stderr, "qz_stress: FAILED: %" PRIu64 " wrong results\n", violations.load());
        return 1;
    }
    std::printf("qz_stress: passed\n");
    return 0;
}
