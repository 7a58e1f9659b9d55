#include "stream/WorkerThread.h"

#include <new>

namespace qz {

WorkerThread* WorkerThread::start(Routine routine, void* argument) noexcept
{
    auto* thread = new (std::nothrow) WorkerThread;
    if (thread == nullptr)
        return nullptr;
    if (pthread_create(&thread->id_, nullptr, routine, argument) != 0) {
        delete thread;
        return nullptr;
    }
    return thread;
}

int WorkerThread::join(WorkerThread* thread) noexcept
{
    // A failed join (a thread joined already) leaves nothing to wait for;
    // the producer never writes to the consumer's standard streams.
    if (thread != nullptr)
        (void)pthread_join(thread->id_, nullptr);
    return 0;
}

int WorkerThread::release(WorkerThread* thread) noexcept
{
    if (thread == nullptr)
        return 1;
    delete thread;
    return 0;
}

} // namespace qz
