// The monotonic clock and the processor hint of the stream's short busy
// waits.
#pragma once

#include <sched.h>
#include <time.h>

#include <cstdint>

namespace qz {

inline int64_t monotonicNs() noexcept
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline int64_t monotonicUs() noexcept { return monotonicNs() / 1000; }

// A hint to the processor inside a busy wait.
inline void relaxCpu() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__arm__) || defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Whether the calling thread may run on two or more CPUs. A busy wait for
// another thread pays off only then: on one CPU it only delays that thread.
inline bool mayRunOnSeveralCpus() noexcept
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0)
        return false;
    return CPU_COUNT(&cpus) >= 2;
}

} // namespace qz
