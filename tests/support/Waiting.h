// Waiting in a test for the event it checks instead of for a time: a
// condition polled until it holds, and a thread seen blocked in the wait of
// a semaphore or a condition variable. The bound of each wait only guards
// against a hang; under load, a sanitizer or an emulator a step can take
// many times longer than alone.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace qztest {

constexpr std::chrono::milliseconds kHangGuard{60000};

// Polls `condition` until it holds; false when `guard` passed first.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds guard = kHangGuard)
{
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The kernel's id of the calling thread, as /proc/self/task names it.
inline pid_t currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// True while thread `tid` of this process sleeps in a futex wait of the kind
// the waits of a semaphore and of a condition variable make
// (FUTEX_WAIT_BITSET). A contended mutex makes a plain FUTEX_WAIT, so a
// thread held up on a lock before its event wait does not count. The
// syscall numbers are those of futex and futex_time64 on x86-64 (also the
// host of an emulated process), i386 and 32-bit ARM.
inline bool blockedInEventWait(pid_t tid)
{
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string line;
    if (!std::getline(file, line))
        return false;
    std::istringstream fields(line);
    long number = -1;
    std::string opText;
    if (!(fields >> number))
        return false; // "running"
    std::string address;
    if (!(fields >> address >> opText))
        return false;
    const unsigned long op = std::stoul(opText, nullptr, 16);
    constexpr unsigned long kCommandMask = 0x7F; // without the private and clock flags
    constexpr unsigned long kWaitBitset = 9;
    const bool futex = number == 202 || number == 240 || number == 422;
    return futex && (op & kCommandMask) == kWaitBitset;
}

// True while thread `tid` sleeps in the kernel in any way (state S): in an
// event wait, on a lock or in a pause. Once a thread has announced the call
// it makes, this tells that it sleeps inside that call.
inline bool sleepingInKernel(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// True once a thread has published its id (0 until then) and sleeps.
inline bool sleepsInCall(pid_t tid) { return tid != 0 && sleepingInKernel(tid); }

// Waits until thread `tid` is blocked in an event wait.
inline bool waitUntilBlocked(pid_t tid, std::chrono::milliseconds guard = kHangGuard)
{
    return waitUntil([tid] { return blockedInEventWait(tid); }, guard);
}

} // namespace qztest
