// The entry layer's frames before any object of a kind exists, loading the
// camera library from the producer's folder, the per-thread last error, the stacked port calls and
// many threads running through the frames at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/Producer.h"
#include "support/Tree.h"

using namespace GenTL;

namespace {

// Drives the GenTL entry functions with null, made-up, closed and live handles and checks the
// error codes they give back. The tables built by deviceCalls, streamCalls and portCalls reduce a
// call to a function of its handle, so a test can run a whole kind in a loop. Registries are
// process-wide: a made-up port handle gets GC_ERR_RESOURCE_EXHAUSTED while none exists and
// GC_ERR_INVALID_HANDLE once a stream has been opened, so tests expecting the first code must run
// before that. The last error is kept per thread and read back through lastError.
void* const kBogus = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5a5a5a50));

// One entry call with its other arguments already bound. The name only labels failure messages;
// call returns the raw error code.
struct FrameCase {
    const char* name;
    std::function<GC_ERROR(void* handle)> call;
};

// Every call on a registered kind, with the handle under test.
std::vector<FrameCase> deviceCalls()
{
    // The lambdas write here after deviceCalls has returned, so the storage must be static. It is
    // also thread_local because ManyThreadsThroughTheFramesAtOnce runs one table from eight
    // threads: a lambda uses the copy of the thread that runs it, not of the one that built the
    // table, so the output arguments do not race.
    static thread_local char text[64];
    static thread_local size_t size;
    static thread_local uint32_t count;
    static thread_local void* out;
    static thread_local INFO_DATATYPE type;
    return {
        {"DevGetPort", [](void* h) { return GENTL(DevGetPort)(h, &out); }},
        {"DevGetNumDataStreams", [](void* h) { return GENTL(DevGetNumDataStreams)(h, &count); }},
        {"DevGetDataStreamID", [](void* h) { size = sizeof text; return GENTL(DevGetDataStreamID)(h, 0, text, &size); }},
        {"DevOpenDataStream", [](void* h) { return GENTL(DevOpenDataStream)(h, "Stream0", &out); }},
        {"DevGetInfo", [](void* h) { size = sizeof text; return GENTL(DevGetInfo)(h, DEVICE_INFO_ID, &type, text, &size); }},
        {"DevClose", [](void* h) { return GENTL(DevClose)(h); }},
        {"DevGetParentIF", [](void* h) { return GENTL(DevGetParentIF)(h, &out); }},
    };
}

// Covers calls that take a stream handle and, at the end, event calls that are looked up in the
// stream registry too. EventGetData, EventKill and EventFlush are left to
// EventCallsWithoutStreamRegistry, because they answer a null handle differently.
std::vector<FrameCase> streamCalls()
{
    // One array stands in for announced memory, event data and information output alike. That
    // works because the calls are expected to be refused at the handle.
    static thread_local char data[64];
    static thread_local size_t size;
    static thread_local uint32_t count;
    static thread_local void* out;
    static thread_local INFO_DATATYPE type;
    // A made-up, non-null buffer handle, so that a refusal comes from the stream handle and not
    // from a null buffer. It is an automatic variable, so the lambdas must capture it by value;
    // the static ones above need no capture.
    void* const buffer = reinterpret_cast<void*>(static_cast<uintptr_t>(6));
    return {
        {"DSAnnounceBuffer", [](void* h) { return GENTL(DSAnnounceBuffer)(h, data, sizeof data, nullptr, &out); }},
        {"DSAllocAndAnnounceBuffer", [](void* h) { return GENTL(DSAllocAndAnnounceBuffer)(h, 64, nullptr, &out); }},
        {"DSFlushQueue", [](void* h) { return GENTL(DSFlushQueue)(h, ACQ_QUEUE_ALL_DISCARD); }},
        {"DSStartAcquisition", [](void* h) { return GENTL(DSStartAcquisition)(h, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE); }},
        {"DSStopAcquisition", [](void* h) { return GENTL(DSStopAcquisition)(h, ACQ_STOP_FLAGS_DEFAULT); }},
        {"DSGetInfo", [](void* h) { size = sizeof data; return GENTL(DSGetInfo)(h, STREAM_INFO_ID, &type, data, &size); }},
        {"DSGetBufferID", [](void* h) { return GENTL(DSGetBufferID)(h, 0, &out); }},
        {"DSClose", [](void* h) { return GENTL(DSClose)(h); }},
        {"DSRevokeBuffer", [buffer](void* h) { return GENTL(DSRevokeBuffer)(h, buffer, nullptr, nullptr); }},
        {"DSQueueBuffer", [buffer](void* h) { return GENTL(DSQueueBuffer)(h, buffer); }},
        {"DSGetBufferInfo", [buffer](void* h) { size = sizeof data; return GENTL(DSGetBufferInfo)(h, buffer, BUFFER_INFO_BASE, &type, data, &size); }},
        {"DSGetBufferChunkData", [buffer](void* h) { size = 0; return GENTL(DSGetBufferChunkData)(h, buffer, nullptr, &size); }},
        {"DSGetParentDev", [](void* h) { return GENTL(DSGetParentDev)(h, &out); }},
        {"DSGetNumBufferParts", [buffer](void* h) { return GENTL(DSGetNumBufferParts)(h, buffer, &count); }},
        {"DSGetBufferPartInfo", [buffer](void* h) { size = sizeof data; return GENTL(DSGetBufferPartInfo)(h, buffer, 0, BUFFER_PART_INFO_BASE, &type, data, &size); }},
        {"GCRegisterEvent", [](void* h) { return GENTL(GCRegisterEvent)(h, EVENT_NEW_BUFFER, &out); }},
        {"GCUnregisterEvent", [](void* h) { return GENTL(GCUnregisterEvent)(h, EVENT_NEW_BUFFER); }},
        {"EventGetInfo", [](void* h) { size = sizeof data; return GENTL(EventGetInfo)(h, EVENT_EVENT_TYPE, &type, data, &size); }},
        {"EventGetDataInfo", [](void* h) { size = sizeof data; return GENTL(EventGetDataInfo)(h, data, 8, EVENT_DATA_ID, &type, data, &size); }},
    };
}

// The port calls take a handle of any module. Each lambda sets size anew before its call because
// the functions take it by pointer and may change it; a value left by one call would otherwise
// alter the next.
std::vector<FrameCase> portCalls()
{
    static thread_local char data[64];
    static thread_local size_t size;
    static thread_local uint32_t count;
    static thread_local INFO_DATATYPE type;
    return {
        {"GCReadPort", [](void* h) { size = 4; return GENTL(GCReadPort)(h, 0, data, &size); }},
        {"GCWritePort", [](void* h) { size = 4; return GENTL(GCWritePort)(h, 0, data, &size); }},
        {"GCGetPortURL", [](void* h) { size = sizeof data; return GENTL(GCGetPortURL)(h, data, &size); }},
        {"GCGetPortInfo", [](void* h) { size = sizeof data; return GENTL(GCGetPortInfo)(h, PORT_INFO_ID, &type, data, &size); }},
        {"GCGetNumPortURLs", [](void* h) { return GENTL(GCGetNumPortURLs)(h, &count); }},
        {"GCGetPortURLInfo", [](void* h) { size = sizeof data; return GENTL(GCGetPortURLInfo)(h, 0, URL_INFO_URL, &type, data, &size); }},
    };
}

// Runs 7 device, 19 stream and 6 port calls with two handles each, 64 in all, and expects the same
// code from every one. It holds only while the process has no device or stream registry, which is
// why nothing is opened here.
TEST(EntryFrames, EveryKindAnswersResourceExhaustedBeforeItsRegistryExists)
{
    // The cast gives both list elements the type void*; a plain nullptr would leave the list
    // without a common type and not compile.
    for (void* handle : {kBogus, static_cast<void*>(nullptr)}) {
        for (const FrameCase& c : deviceCalls())
            EXPECT_EQ(c.call(handle), GC_ERR_RESOURCE_EXHAUSTED) << c.name << " handle " << handle;
        for (const FrameCase& c : streamCalls())
            EXPECT_EQ(c.call(handle), GC_ERR_RESOURCE_EXHAUSTED) << c.name << " handle " << handle;
        for (const FrameCase& c : portCalls())
            EXPECT_EQ(c.call(handle), GC_ERR_RESOURCE_EXHAUSTED) << c.name << " handle " << handle;
    }
}

TEST(EntryFrames, PortCallsWithNullHandleNeverReachTheSystemPort)
{
    // With a system open, a null handle could wrongly be taken for the system's port. The answer
    // must stay the same as with nothing open. The wrapper below is needed because a fatal failure
    // inside a helper only leaves the helper, not this test.
    qztest::Tree tree;
    ASSERT_NO_FATAL_FAILURE(qztest::openSystem(tree));
    for (const FrameCase& c : portCalls())
        EXPECT_EQ(c.call(nullptr), GC_ERR_RESOURCE_EXHAUSTED) << c.name;
}

TEST(EntryFrames, EventCallsWithoutStreamRegistry)
{
    uint8_t data[32];
    size_t size = sizeof data;
    // These three calls refuse null themselves and reach the registry only with a non-null handle,
    // so the two handles give different codes. EventGetInfo and EventGetDataInfo in streamCalls
    // answer null with GC_ERR_RESOURCE_EXHAUSTED instead. The timeout of 0 keeps EventGetData from
    // waiting.
    EXPECT_EQ(GENTL(EventGetData)(nullptr, data, &size, 0), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GENTL(EventGetData)(kBogus, data, &size, 0), GC_ERR_RESOURCE_EXHAUSTED);
    EXPECT_EQ(GENTL(EventKill)(nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GENTL(EventKill)(kBogus), GC_ERR_RESOURCE_EXHAUSTED);
    EXPECT_EQ(GENTL(EventFlush)(nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GENTL(EventFlush)(kBogus), GC_ERR_RESOURCE_EXHAUSTED);
}

TEST(EntryFrames, OtherEventTypesAreNotImplementedBeforeAnyLookup)
{
    void* event = nullptr;
    // EVENT_ERROR exists on data streams and is looked up like any handle.
    EXPECT_EQ(GENTL(GCRegisterEvent)(kBogus, EVENT_ERROR, &event), GC_ERR_RESOURCE_EXHAUSTED);
    for (EVENT_TYPE type : {EVENT_FEATURE_INVALIDATE, EVENT_FEATURE_CHANGE, EVENT_REMOTE_DEVICE,
                            EVENT_MODULE, EVENT_CUSTOM_ID}) {
        // The same handle gave GC_ERR_RESOURCE_EXHAUSTED for EVENT_ERROR just above, so a
        // different code here shows that the type is checked before the handle. The unregistration
        // shows the same with null.
        EXPECT_EQ(GENTL(GCRegisterEvent)(kBogus, type, &event), GC_ERR_NOT_IMPLEMENTED) << type;
        EXPECT_EQ(GENTL(GCUnregisterEvent)(nullptr, type), GC_ERR_NOT_IMPLEMENTED) << type;
    }
}

TEST(EntryFrames, SystemOpensOnceAndAgainAfterClose)
{
    ASSERT_EQ(GENTL(GCInitLib)(), GC_ERR_SUCCESS);
    TL_HANDLE first = nullptr;
    TL_HANDLE second = nullptr;
    ASSERT_EQ(GENTL(TLOpen)(&first), GC_ERR_SUCCESS);
    ASSERT_NE(first, nullptr);
    // One system at a time: the second open fails and must leave the output argument as it was,
    // here null.
    EXPECT_EQ(GENTL(TLOpen)(&second), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(second, nullptr);
    // The system is still open at this point, so this also fixes the order of the checks: a null
    // output argument is reported before GC_ERR_RESOURCE_IN_USE.
    EXPECT_EQ(GENTL(TLOpen)(nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(TLClose)(first), GC_ERR_SUCCESS);
    EXPECT_EQ(GENTL(TLClose)(first), GC_ERR_INVALID_HANDLE);
    ASSERT_EQ(GENTL(TLOpen)(&second), GC_ERR_SUCCESS);
    EXPECT_EQ(GENTL(TLClose)(second), GC_ERR_SUCCESS);
}

// GCCloseLib closes the system left open, as TLClose does; with nothing
// open it does nothing.
TEST(EntryFrames, CloseLibClosesTheOpenSystem)
{
    TL_HANDLE system = nullptr;
    // TLOpen has to succeed here although this test does not call GCInitLib. The same holds below,
    // after GCCloseLib.
    ASSERT_EQ(GENTL(TLOpen)(&system), GC_ERR_SUCCESS);
    EXPECT_EQ(GENTL(GCCloseLib)(), GC_ERR_SUCCESS);
    // The handle must be dead after GCCloseLib, just as after a TLClose of its own.
    EXPECT_EQ(GENTL(TLClose)(system), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GENTL(GCCloseLib)(), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(TLOpen)(&system), GC_ERR_SUCCESS);
    EXPECT_EQ(GENTL(TLClose)(system), GC_ERR_SUCCESS);
}

// --- camera library loader --------------------------------------------------

class CameraLibraryLoad : public ::testing::Test {
protected:
    // The working directory belongs to the whole process, so it is set to QZ_BIN_DIR after each
    // test of this fixture, and a failure to do so is reported.
    void TearDown() override { EXPECT_EQ(chdir(QZ_BIN_DIR), 0); }
};

TEST_F(CameraLibraryLoad, PresentLibraryLoads)
{
    // Repeated initialisation is not an error: the second call must succeed as well, with no
    // GCCloseLib in between.
    EXPECT_EQ(GENTL(GCInitLib)(), GC_ERR_SUCCESS);
    EXPECT_EQ(GENTL(GCInitLib)(), GC_ERR_SUCCESS);
}

// --- per-thread last error --------------------------------------------------

struct LastError {
    // Both codes start at a value other than GC_ERR_SUCCESS, so a query that writes nothing cannot
    // pass for one that reported success.
    GC_ERROR code = 12345;
    std::string text;
    GC_ERROR result = 12345;
};

// Reads the calling thread's last error. A successful query does not clear it, so tests may call
// this several times in a row and get the same answer.
LastError lastError()
{
    LastError e;
    char text[256];
    // Filling the array with a non-zero byte means the terminator found below was written by the
    // call and was not there before.
    std::memset(text, 'x', sizeof text);
    size_t size = sizeof text;
    e.result = GENTL(GCGetLastError)(&e.code, text, &size);
    if (e.result == GC_ERR_SUCCESS) {
        // The reported size counts the terminator: an empty text gives 1, a text of 20 characters
        // gives 21.
        EXPECT_EQ(size, std::strlen(text) + 1);
        e.text = text;
    }
    return e;
}

TEST(LastErrorReport, ThreadWithoutErrorsReportsSuccessAndEmptyText)
{
    // Holds only if no entry call has failed on this thread before. Having no error is itself a
    // successful answer, with code 0 and an empty text.
    const LastError e = lastError();
    EXPECT_EQ(e.result, GC_ERR_SUCCESS);
    EXPECT_EQ(e.code, GC_ERR_SUCCESS);
    EXPECT_EQ(e.text, "");
}

TEST(LastErrorReport, NamesTheFailedFunctionAndCode)
{
    // Any failing call would do; this one needs no open system, and its name and code are looked
    // for in the text.
    EXPECT_EQ(GENTL(TLClose)(nullptr), GC_ERR_INVALID_HANDLE);
    const LastError e = lastError();
    ASSERT_EQ(e.result, GC_ERR_SUCCESS);
    EXPECT_EQ(e.code, GC_ERR_INVALID_HANDLE);
    EXPECT_NE(e.text.find("TLClose"), std::string::npos) << e.text;
    EXPECT_NE(e.text.find("GC_ERR_INVALID_HANDLE"), std::string::npos) << e.text;
    // A later success keeps the last failure; a later failure replaces it.
    EXPECT_EQ(GENTL(GCCloseLib)(), GC_ERR_SUCCESS);
    EXPECT_EQ(lastError().code, GC_ERR_INVALID_HANDLE);
    // A different code from the first failure is needed here, or a replaced error could not be
    // told from a kept one.
    EXPECT_EQ(GENTL(GCReadPortStacked)(nullptr, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastError().code, GC_ERR_INVALID_PARAMETER);
    EXPECT_NE(lastError().text.find("GCReadPortStacked"), std::string::npos);
}

TEST(LastErrorReport, IsKeptPerThread)
{
    EXPECT_EQ(GENTL(IFClose)(kBogus), GC_ERR_INVALID_HANDLE);
    LastError other;
    // The new thread has made no failing call, so it must see success although this thread has
    // just failed. The join comes before other is read, so the two threads do not race on it.
    std::thread([&] { other = lastError(); }).join();
    EXPECT_EQ(other.code, GC_ERR_SUCCESS);
    EXPECT_EQ(lastError().code, GC_ERR_INVALID_HANDLE);
}

TEST(LastErrorReport, ArgumentsAreChecked)
{
    // Sets a last error that differs from the GC_ERR_INVALID_PARAMETER and GC_ERR_BUFFER_TOO_SMALL
    // provoked below, so the final check can tell whether one of them replaced it.
    EXPECT_EQ(GENTL(TLClose)(nullptr), GC_ERR_INVALID_HANDLE);
    GC_ERROR code = 0;
    char text[8];
    size_t size = sizeof text;
    EXPECT_EQ(GENTL(GCGetLastError)(nullptr, text, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(GCGetLastError)(&code, text, nullptr), GC_ERR_INVALID_PARAMETER);
    // Size query, then a buffer too small for the text.
    size = 0;
    ASSERT_EQ(GENTL(GCGetLastError)(&code, nullptr, &size), GC_ERR_SUCCESS);
    const size_t needed = size;
    // Guards the next step: if the text fitted into the 8 bytes of the array, the too-small case
    // would not be reached.
    EXPECT_GT(needed, 8u);
    size = sizeof text;
    EXPECT_EQ(GENTL(GCGetLastError)(&code, text, &size), GC_ERR_BUFFER_TOO_SMALL);
    // A refused call still reports the full size, so a caller can allocate that much and try
    // again.
    EXPECT_EQ(size, needed);
    // The failed GCGetLastError calls do not replace the last error.
    EXPECT_EQ(lastError().code, GC_ERR_INVALID_HANDLE);
}

// --- stacked port access ----------------------------------------------------

TEST(StackedPortAccess, RunsEntriesInOrderAndStopsAtTheFirstFailure)
{
    qztest::Tree tree;
    ASSERT_NO_FATAL_FAILURE(qztest::openInterface(tree));
    // The interface port serves its description from address 100000 once its
    // URL was asked for.
    char url[128];
    size_t size = sizeof url;
    ASSERT_EQ(GENTL(GCGetPortURL)(tree.iface, url, &size), GC_ERR_SUCCESS);
    // Zeroed, so that any byte written later shows. The third and fourth entries share c on
    // purpose: it stays zero only if the refused read wrote nothing and the one after it never
    // ran.
    char a[8] = {}, b[8] = {}, c[8] = {};
    PORT_REGISTER_STACK_ENTRY entries[] = {
        {100000, a, sizeof a},
        {100008, b, sizeof b},
        {10, c, sizeof c}, // below the document: refused
        {100000, c, sizeof c},
    };
    // The count goes in as the number of entries and comes back as the number completed. Of 4
    // entries the reads at 100000 and 100008 succeed and the one at 10 fails, so 2 comes back. Had
    // the fourth run, c[0] would hold '<'.
    size_t count = 4;
    EXPECT_EQ(GENTL(GCReadPortStacked)(tree.iface, entries, &count), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(std::string(a, 5), "<?xml");
    EXPECT_EQ(c[0], 0);
    // The same stack cut to its two good entries: the call now succeeds and the count stays 2.
    count = 2;
    EXPECT_EQ(GENTL(GCReadPortStacked)(tree.iface, entries, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);
    // Writes are refused by the module ports; none is counted as done.
    count = 1;
    EXPECT_EQ(GENTL(GCWritePortStacked)(tree.iface, entries, &count), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(GENTL(GCWritePortStacked)(tree.iface, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
}

// An empty stack does nothing, but its handle is checked like that of any
// port call.
TEST(StackedPortAccess, EmptyStackChecksTheHandle)
{
    qztest::Tree tree;
    size_t count = 0;
    // Must come before openStream, while no registry exists. Afterwards the same handle is looked
    // up, not found and answered with GC_ERR_INVALID_HANDLE. The null entry array is accepted
    // because the count is 0.
    EXPECT_EQ(GENTL(GCReadPortStacked)(kBogus, nullptr, &count), GC_ERR_RESOURCE_EXHAUSTED);
    EXPECT_EQ(GENTL(GCWritePortStacked)(kBogus, nullptr, &count), GC_ERR_RESOURCE_EXHAUSTED);
    ASSERT_NO_FATAL_FAILURE(qztest::openStream(tree));
    EXPECT_EQ(GENTL(GCReadPortStacked)(kBogus, nullptr, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GENTL(GCWritePortStacked)(kBogus, nullptr, &count), GC_ERR_INVALID_HANDLE);
    for (void* port : {static_cast<void*>(tree.system), static_cast<void*>(tree.device), tree.stream}) {
        EXPECT_EQ(GENTL(GCReadPortStacked)(port, nullptr, &count), GC_ERR_SUCCESS);
        EXPECT_EQ(GENTL(GCWritePortStacked)(port, nullptr, &count), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(count, 0u);
    // TLClose has to succeed although neither the device nor the stream was closed first.
    EXPECT_EQ(GENTL(TLClose)(tree.system), GC_ERR_SUCCESS);
}

// --- concurrency ------------------------------------------------------------

TEST(EntryFrames, ManyThreadsThroughTheFramesAtOnce)
{
    ASSERT_EQ(GENTL(GCInitLib)(), GC_ERR_SUCCESS);
    std::atomic<int> openSystems{0};
    std::atomic<int> violations{0};
    std::atomic<int> opens{0};
    // Built once and shared by all threads, which only read the table; the output arguments are
    // separate for each thread.
    const std::vector<FrameCase> devices = deviceCalls();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The loop variable t is copied because it changes while the threads run; the counters are
        // shared by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                TL_HANDLE system = nullptr;
                const GC_ERROR r = GENTL(TLOpen)(&system);
                if (r == GC_ERR_SUCCESS) {
                    ++opens;
                    // The counter is raised after TLOpen succeeds and lowered before TLClose, so
                    // the counted span lies inside the time the system is open. A previous value
                    // other than 0 therefore means two systems were open at once. Lowering it
                    // after TLClose would raise false alarms, since another thread may open a
                    // system in between.
                    if (openSystems.fetch_add(1) != 0)
                        ++violations;
                    uint32_t count = 0;
                    GENTL(TLGetNumInterfaces)(system, &count);
                    openSystems.fetch_sub(1);
                    if (GENTL(TLClose)(system) != GC_ERR_SUCCESS)
                        ++violations;
                } else if (r != GC_ERR_RESOURCE_IN_USE) {
                    ++violations;
                }
                // Bogus handles on every kind, from every thread.
                const GC_ERROR d = devices[(i + t) % devices.size()].call(kBogus);
                if (d != GC_ERR_RESOURCE_EXHAUSTED && d != GC_ERR_INVALID_HANDLE)
                    ++violations;
                // Another thread may have a system open right now; a made-up handle must not close
                // it.
                if (GENTL(TLClose)(kBogus) != GC_ERR_INVALID_HANDLE)
                    ++violations;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(violations.load(), 0);
    // Without this the test would also pass if each TLOpen had been refused as in use.
    EXPECT_GT(opens.load(), 0);
}

} // namespace
