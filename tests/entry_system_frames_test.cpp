// The frames of the system and interface calls: which handles they accept,
// the lifetimes of the two modules, and many threads using and reopening
// them at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/Producer.h"
#include "support/Tree.h"

using namespace GenTL;

namespace {

// Checks which handles the system and interface calls accept, and how opening and closing one
// module affects the other. Tables of calls reduced to their handle are run through expectRejected
// with null, made-up, closed and wrong-kind handles, and expectAlive then confirms that the live
// modules were not harmed. Only one system can be open at a time in the process, so each test
// closes the one it opened before it ends. The last test shares its handles through atomics
// between reader threads and the test thread, which does all the closing and reopening.
void* const kBogus = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5a5a5a50));

// A call with everything but its handle fixed; name is there for the failure message.
struct FrameCase {
    const char* name;
    std::function<GC_ERROR(void* handle)> call;
};

// Every call on a TL handle, with arguments that would otherwise succeed or
// fail for another reason than the handle.
std::vector<FrameCase> systemCalls()
{
    // Static because the lambdas use these after the function has returned. They are shared by all
    // threads, so the table may only be run from one thread at a time, as expectRejected does on
    // the test thread.
    static char text[64];
    static size_t size;
    static uint32_t count;
    static bool8_t changed;
    static void* out;
    static INFO_DATATYPE type;
    return {
        {"TLClose", [](void* h) { return GENTL(TLClose)(h); }},
        {"TLGetInfo", [](void* h) { size = sizeof text; return GENTL(TLGetInfo)(h, TL_INFO_ID, &type, text, &size); }},
        {"TLGetNumInterfaces", [](void* h) { return GENTL(TLGetNumInterfaces)(h, &count); }},
        {"TLGetInterfaceID", [](void* h) { size = sizeof text; return GENTL(TLGetInterfaceID)(h, 0, text, &size); }},
        {"TLGetInterfaceInfo", [](void* h) {
             // The size is both input and output, so it is reset before the call; the value left
             // by another lambda could make the buffer look too small.
             size = sizeof text;
             return GENTL(TLGetInterfaceInfo)(h, "GigE Vision", INTERFACE_INFO_ID, &type, text, &size);
         }},
        {"TLOpenInterface", [](void* h) { return GENTL(TLOpenInterface)(h, "GigE Vision", &out); }},
        {"TLUpdateInterfaceList", [](void* h) { return GENTL(TLUpdateInterfaceList)(h, &changed, 0); }},
    };
}

// The table includes IFClose, as systemCalls includes TLClose. A wrongly accepted handle would
// then really close something, which expectAlive finds afterwards.
std::vector<FrameCase> interfaceCalls()
{
    static char text[64];
    static size_t size;
    static uint32_t count;
    static bool8_t changed;
    static void* out;
    static INFO_DATATYPE type;
    return {
        {"IFClose", [](void* h) { return GENTL(IFClose)(h); }},
        {"IFGetInfo", [](void* h) {
             size = sizeof text;
             return GENTL(IFGetInfo)(h, INTERFACE_INFO_ID, &type, text, &size);
         }},
        {"IFGetNumDevices", [](void* h) { return GENTL(IFGetNumDevices)(h, &count); }},
        {"IFGetDeviceID", [](void* h) { size = sizeof text; return GENTL(IFGetDeviceID)(h, 0, text, &size); }},
        {"IFUpdateDeviceList", [](void* h) { return GENTL(IFUpdateDeviceList)(h, &changed, 0); }},
        {"IFGetDeviceInfo", [](void* h) {
             size = sizeof text;
             return GENTL(IFGetDeviceInfo)(h, "QZ Camera (1)", DEVICE_INFO_ID, &type, text, &size);
         }},
        {"IFOpenDevice", [](void* h) { return GENTL(IFOpenDevice)(h, "QZ Camera (1)", DEVICE_ACCESS_CONTROL, &out); }},
        {"IFGetParentTL", [](void* h) { return GENTL(IFGetParentTL)(h, &out); }},
    };
}

// Uses a non-fatal check, so one accepted handle does not hide the results of the remaining calls.
// The text in what tells apart the many rounds that use the same table.
void expectRejected(const std::vector<FrameCase>& calls, void* handle, const char* what)
{
    for (const FrameCase& c : calls)
        EXPECT_EQ(c.call(handle), GC_ERR_INVALID_HANDLE) << c.name << " with " << what;
}

// The system and the interface still answer through their handles.
void expectAlive(TL_HANDLE system, IF_HANDLE iface)
{
    uint32_t count = 0;
    EXPECT_EQ(GENTL(TLGetNumInterfaces)(system, &count), GC_ERR_SUCCESS);
    TL_HANDLE parent = nullptr;
    EXPECT_EQ(GENTL(IFGetParentTL)(iface, &parent), GC_ERR_SUCCESS);
    // Comparing the parent with the system handle shows that the interface still belongs to this
    // very system, not merely that both answer.
    EXPECT_EQ(parent, system);
}

TEST(SystemFrames, NullClosedAndForeignHandlesAreRejected)
{
    ASSERT_EQ(GENTL(GCInitLib)(), GC_ERR_SUCCESS);
    // Before any system exists.
    expectRejected(systemCalls(), nullptr, "null before TLOpen");
    // With nothing open, system and interface calls answer GC_ERR_INVALID_HANDLE for null and
    // made-up handles alike; GC_ERR_RESOURCE_EXHAUSTED would fail here.
    expectRejected(systemCalls(), kBogus, "a bogus handle before TLOpen");
    expectRejected(interfaceCalls(), nullptr, "null before TLOpenInterface");
    expectRejected(interfaceCalls(), kBogus, "a bogus handle before TLOpenInterface");

    // Closed handles, with nothing open any more.
    qztest::Tree closed;
    ASSERT_NO_FATAL_FAILURE(qztest::openInterface(closed));
    // Only the system is closed. The interface handle must become invalid with it, which the
    // second check below relies on.
    ASSERT_EQ(GENTL(TLClose)(closed.system), GC_ERR_SUCCESS);
    expectRejected(systemCalls(), closed.system, "a closed TL handle");
    expectRejected(interfaceCalls(), closed.iface, "an IF handle closed by TLClose");

    // With both open: null, bogus and each other's handles.
    qztest::Tree tree;
    ASSERT_NO_FATAL_FAILURE(qztest::openInterface(tree));
    // The interface handle is live but of the wrong kind, so being a known handle is not enough
    // for a system call. The next loop tries the reverse with the system handle.
    for (void* handle : {static_cast<void*>(nullptr), kBogus, tree.iface})
        expectRejected(systemCalls(), handle, "a foreign handle while open");
    for (void* handle : {static_cast<void*>(nullptr), kBogus, tree.system})
        expectRejected(interfaceCalls(), handle, "a foreign handle while open");
    // The rounds above included TLClose and IFClose with wrong handles; both modules must have
    // survived them.
    expectAlive(tree.system, tree.iface);

    // An interface closed by IFClose, while the system stays open.
    ASSERT_EQ(GENTL(IFClose)(tree.iface), GC_ERR_SUCCESS);
    expectRejected(interfaceCalls(), tree.iface, "an IF handle closed by IFClose");
    uint32_t count = 0;
    // Closing the interface must not take its system down.
    EXPECT_EQ(GENTL(TLGetNumInterfaces)(tree.system, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(GENTL(TLClose)(tree.system), GC_ERR_SUCCESS);
}

TEST(SystemFrames, SecondOpenLeavesTheFirstSystemInUse)
{
    TL_HANDLE first = nullptr;
    ASSERT_EQ(GENTL(TLOpen)(&first), GC_ERR_SUCCESS);
    bool8_t changed = 0;
    // The first update of a new system reports a change and so uses it up. The checks below need
    // that done first.
    ASSERT_EQ(GENTL(TLUpdateInterfaceList)(first, &changed, 0), GC_ERR_SUCCESS);
    // Preset to a recognisable value, so that a refused TLOpen which still wrote its output would
    // be noticed.
    TL_HANDLE second = kBogus;
    EXPECT_EQ(GENTL(TLOpen)(&second), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(second, kBogus);
    // The first system is unchanged: its list has been reported already.
    changed = 1;
    // Since changed was set to 1 just before, the 0 must come from this call. A 1 would mean that
    // the refused open had reset the first system's list.
    EXPECT_EQ(GENTL(TLUpdateInterfaceList)(first, &changed, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 0);
    ASSERT_EQ(GENTL(TLClose)(first), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(TLOpen)(&second), GC_ERR_SUCCESS);
    // A new system starts over: its first update reports a change again, while changed still holds
    // 0 from the earlier call.
    EXPECT_EQ(GENTL(TLUpdateInterfaceList)(second, &changed, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(GENTL(TLClose)(second), GC_ERR_SUCCESS);
}

TEST(SystemFrames, OpenInterfaceAcceptsAnyIdentifierOnce)
{
    TL_HANDLE system = nullptr;
    ASSERT_EQ(GENTL(TLOpen)(&system), GC_ERR_SUCCESS);
    IF_HANDLE iface = nullptr;
    // Both refused calls must leave nothing open, or the first open in the loop below would fail
    // as in use.
    EXPECT_EQ(GENTL(TLOpenInterface)(system, nullptr, &iface), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(TLOpenInterface)(system, "GigE Vision", nullptr), GC_ERR_INVALID_PARAMETER);
    // The identifier is only required not to be null: a name such as "USB3 Vision" opens the
    // interface just as "GigE Vision" does.
    for (const char* id : {"", "USB3 Vision", "GigE Vision"}) {
        SCOPED_TRACE(std::string("'") + id + "'");
        // Cleared in each round, so the check for a non-null handle cannot pass on the handle of
        // the round before.
        iface = nullptr;
        ASSERT_EQ(GENTL(TLOpenInterface)(system, id, &iface), GC_ERR_SUCCESS);
        ASSERT_NE(iface, nullptr);
        IF_HANDLE again = kBogus;
        // Only one interface can be open, whichever identifier it was opened with. The refusal
        // must leave both the output argument and the open interface untouched.
        EXPECT_EQ(GENTL(TLOpenInterface)(system, "GigE Vision", &again), GC_ERR_RESOURCE_IN_USE);
        EXPECT_EQ(again, kBogus);
        expectAlive(system, iface);
        // Needed before the next round, which would otherwise be refused as in use.
        ASSERT_EQ(GENTL(IFClose)(iface), GC_ERR_SUCCESS);
        EXPECT_EQ(GENTL(IFClose)(iface), GC_ERR_INVALID_HANDLE);
    }
    EXPECT_EQ(GENTL(TLClose)(system), GC_ERR_SUCCESS);
}

TEST(SystemFrames, SystemCloseClosesTheInterfaceAndItsDevices)
{
    qztest::Tree tree;
    ASSERT_NO_FATAL_FAILURE(qztest::openDevice(tree));
    ASSERT_EQ(GENTL(TLClose)(tree.system), GC_ERR_SUCCESS);
    uint32_t count = 0;
    EXPECT_EQ(GENTL(IFGetNumDevices)(tree.iface, &count), GC_ERR_INVALID_HANDLE);
    // A device has been opened before, so the dead handle is looked up and refused as invalid
    // rather than answered with GC_ERR_RESOURCE_EXHAUSTED.
    EXPECT_EQ(GENTL(DevGetNumDataStreams)(tree.device, &count), GC_ERR_INVALID_HANDLE);
    // A new system starts without an interface.
    qztest::Tree again;
    // Opening the whole chain again would fail if the closed system had left its interface marked
    // as open.
    ASSERT_NO_FATAL_FAILURE(qztest::openDevice(again));
    EXPECT_EQ(GENTL(TLClose)(again.system), GC_ERR_SUCCESS);
}

TEST(SystemFrames, PortCallsArgumentsOnTheSystemHandle)
{
    TL_HANDLE system = nullptr;
    ASSERT_EQ(GENTL(TLOpen)(&system), GC_ERR_SUCCESS);
    EXPECT_EQ(GENTL(GCGetNumPortURLs)(system, nullptr), GC_ERR_INVALID_PARAMETER);
    // Starts at a value other than the expected 1, so the call must really have written it.
    uint32_t count = 9;
    EXPECT_EQ(GENTL(GCGetNumPortURLs)(system, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(GENTL(TLClose)(system), GC_ERR_SUCCESS);
}

// Readers use the system and interface (their information and ports) while
// one thread keeps closing and reopening the interface, and another the
// whole system now and then. Every answer is a success or a refused handle;
// the sanitizer builds check the locking.
TEST(SystemFrames, ModulesUsedWhileTheyAreReopened)
{
    ASSERT_EQ(GENTL(GCInitLib)(), GC_ERR_SUCCESS);
    std::atomic<TL_HANDLE> system{nullptr};
    std::atomic<IF_HANDLE> iface{nullptr};
    {
        // The entry functions write through plain pointers, so the handles are received in locals
        // and then stored in the atomics. The fatal checks are placed before the threads start:
        // returning early with a running std::thread would end the process. Later failures are
        // counted instead.
        TL_HANDLE s = nullptr;
        IF_HANDLE i = nullptr;
        ASSERT_EQ(GENTL(TLOpen)(&s), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(TLOpenInterface)(s, "GigE Vision", &i), GC_ERR_SUCCESS);
        system = s;
        iface = i;
    }
    std::atomic<bool> done{false};
    std::atomic<int> violations{0};
    std::atomic<int> reads{0};
    auto allowed = [](GC_ERROR r) {
        // Handles gone stale answer -1006, or -1020 from the port routing
        // while no device registry exists; a reopened port is unprepared.
        return r == GC_ERR_SUCCESS || r == GC_ERR_INVALID_HANDLE || r == GC_ERR_RESOURCE_EXHAUSTED ||
               r == GC_ERR_INVALID_PARAMETER;
    };
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            char text[64];
            while (!done.load()) {
                // A snapshot of both handles. Either may be closed at any moment after this, even
                // between two calls on the same port, so a refusal is expected now and then.
                const PORT_HANDLE ports[] = {system.load(), iface.load()};
                for (PORT_HANDLE port : ports) {
                    size_t size = sizeof text;
                    // Asking for the URL also prepares the port for the read below. The URL has to
                    // fit into 64 bytes, since GC_ERR_BUFFER_TOO_SMALL is not among the allowed
                    // answers.
                    if (!allowed(GENTL(GCGetPortURL)(port, text, &size)))
                        ++violations;
                    char head[5] = {};
                    size = sizeof head;
                    const GC_ERROR r = GENTL(GCReadPort)(port, 100000, head, &size);
                    if (r == GC_ERR_SUCCESS) {
                        ++reads;
                        // A read that succeeds must deliver the real start of the description even
                        // during a reopen. The 5 bytes have no terminator, so they are compared by
                        // length.
                        if (std::memcmp(head, "<?xml", 5) != 0)
                            ++violations;
                    } else if (!allowed(r)) {
                        ++violations;
                    }
                }
                INFO_DATATYPE type = 0;
                size_t size = sizeof text;
                const GC_ERROR r = GENTL(IFGetInfo)(iface.load(), INTERFACE_INFO_ID, &type, text, &size);
                // Stricter than allowed: a success must carry the exact name, and the only
                // accepted failure is GC_ERR_INVALID_HANDLE, because this call does not go through
                // the port routing.
                if (r == GC_ERR_SUCCESS ? std::strcmp(text, "GigE Vision") != 0 : r != GC_ERR_INVALID_HANDLE)
                    ++violations;
                size = sizeof text;
                if (!allowed(GENTL(TLGetInterfaceID)(system.load(), 0, text, &size)))
                    ++violations;
            }
        });
    }
    // At least 300 rounds, and on until the readers have read a description
    // at least once (under a sanitizer the rounds may be over before the
    // readers start), for at most ten seconds.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int round = 0; round < 300 || (reads.load() == 0 && std::chrono::steady_clock::now() < giveUp); ++round) {
        TL_HANDLE s = system.load();
        IF_HANDLE i = nullptr;
        // True in rounds 49, 99 and so on up to 299, so 6 of the first 300 rounds reopen the
        // system and the other 294 only the interface. TLClose closes the interface too, so this
        // branch needs no IFClose.
        if (round % 50 == 49) {
            if (GENTL(TLClose)(s) != GC_ERR_SUCCESS || GENTL(TLOpen)(&s) != GC_ERR_SUCCESS)
                ++violations;
            // Published before the new interface exists. Until iface is replaced below, readers
            // may pair the new system with the old interface handle and get a refusal for it.
            system = s;
        } else if (GENTL(IFClose)(iface.load()) != GC_ERR_SUCCESS) {
            ++violations;
        }
        // Here s is the system opened in this round or the one still open from before. If the call
        // fails, i stays null and is published as such.
        if (GENTL(TLOpenInterface)(s, "GigE Vision", &i) != GC_ERR_SUCCESS)
            ++violations;
        iface = i;
    }
    // Must be set before the joins, since the readers loop until they see it.
    done = true;
    for (std::thread& th : readers)
        th.join();
    EXPECT_EQ(violations.load(), 0);
    // Shows that the readers really got data and were not merely refused throughout.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(GENTL(TLClose)(system.load()), GC_ERR_SUCCESS);
}

} // namespace
