/*
 * Copies frames into a bounded queue from which one background thread converts and writes image
 * files. offer() reserves room under the mutex, copies the pixels with the mutex free, then queues
 * the job; run() takes jobs in order. The first write error is kept: later offers are refused and
 * queued frames are dropped. Counts and flags are shared under the one mutex.
 */
#include "FrameWriter.h"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace grab {

FrameWriter::FrameWriter(std::string folder, size_t maxFrames, size_t maxBytes)
    : folder_(std::move(folder)), maxFrames_(maxFrames), maxBytes_(maxBytes)
{
    // thread_ is the last member, so everything run() uses is already constructed when it starts.
    thread_ = std::thread([this] { run(); });
}

FrameWriter::~FrameWriter()
{
    // Without this the join could wait forever on a writer asleep with an empty queue.
    abandon();
    if (thread_.joinable())
        thread_.join();
}

bool FrameWriter::offer(const Frame& frame, const std::string& name)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With a limit of 10 bytes, a frame of 12 enters an empty queue, but the next is refused
        // until the writer takes it.
        const bool full =
            queued_ > 0 && (queued_ >= maxFrames_ || queuedBytes_ + frame.size > maxBytes_);
        if (full || closing_ || failure_) {
            ++dropped_;
            return false;
        }
        ++queued_;
        queuedBytes_ += frame.size;
    }
    // The slot is reserved; the copy is made outside the lock.
    Job job;
    job.bytes.assign(frame.data, frame.data + frame.size);
    job.frame = frame;
    // Must point into the job's own copy; moving the job moves the vector's storage along, so the
    // pointer stays valid.
    job.frame.data = job.bytes.data();
    job.name = name;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (abandoned_) {
            release(job);
            ++dropped_;
            return false;
        }
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void FrameWriter::finish(const std::function<bool()>& interrupted)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        closing_ = true;
        wake_.notify_one();
        while (!exited_) {
            idle_.wait_for(lock, std::chrono::milliseconds(100));
            // Called with the mutex held, so `interrupted` must not call back into this writer.
            if (!exited_ && !abandoned_ && interrupted && interrupted()) {
                abandoned_ = true;
                wake_.notify_one();
            }
        }
    }
    // A second finish() would join an already joined thread, which throws.
    thread_.join();
}

void FrameWriter::abandon()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        abandoned_ = true;
    }
    wake_.notify_one();
}

size_t FrameWriter::held() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_ + (writing_ ? 1 : 0);
}

uint64_t FrameWriter::written() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

uint64_t FrameWriter::dropped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

std::optional<std::string> FrameWriter::failure() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void FrameWriter::release(const Job& job)
{
    --queued_;
    queuedBytes_ -= job.frame.size;
}

void FrameWriter::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (abandoned_ || failure_) {
            // Frames left behind were taken but are not written.
            for (const Job& job : queue_)
                release(job);
            dropped_ += queue_.size();
            queue_.clear();
        }
        if (queue_.empty()) {
            if (closing_)
                break;
            continue;
        }
        Job job = std::move(queue_.front());
        queue_.pop_front();
        release(job);
        writing_ = true;
        // Writing happens unlocked, so a slow disk does not block offer().
        lock.unlock();
        std::optional<std::string> error;
        try {
            writeImage(convert(job.frame), folder_ + "/" + job.name);
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        lock.lock();
        writing_ = false;
        if (error) {
            failure_ = std::move(error);
            ++dropped_;
        } else {
            ++written_;
        }
    }
    exited_ = true;
    idle_.notify_all();
}

} // namespace grab
