// WorkerThread: one routine running on a POSIX thread of its own.
#pragma once

#include <pthread.h>

namespace qz {

class WorkerThread {
public:
    using Routine = void* (*)(void*);

    // A new thread running routine(argument) with default attributes, or
    // null when the holder cannot be allocated or the thread not created.
    static WorkerThread* start(Routine routine, void* argument) noexcept;
    // Waits for the routine to return; a failed join is ignored. Does not
    // free the holder. Always 0.
    static int join(WorkerThread* thread) noexcept;
    // Frees the holder: 0, or 1 for null.
    static int release(WorkerThread* thread) noexcept;

private:
    WorkerThread() noexcept = default;
    pthread_t id_{};
};

} // namespace qz
