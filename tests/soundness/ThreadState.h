// What another thread of the test is doing, as the kernel reports it: a
// test waits until its helper thread sleeps inside the call it makes
// instead of guessing how long that takes.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

namespace soundness {

inline pid_t threadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// True while the thread sleeps in the kernel (state S).
inline bool sleeping(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// True once a thread has published its id in `tid` and sleeps: after the
// publication the only place it can sleep is inside the call it makes.
inline bool sleepsInCall(const std::atomic<pid_t>& tid) { return tid.load() != 0 && sleeping(tid.load()); }

} // namespace soundness
