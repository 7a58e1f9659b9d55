// Image files written off the frame path: the grab loop hands each frame to
// a writer thread through a bounded queue of copies, so that the buffer goes
// back to the producer at once and a slow disk costs files, not frames.
#ifndef GENTL_GRAB_FRAME_WRITER_H
#define GENTL_GRAB_FRAME_WRITER_H

#include "ImageWriter.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace grab {

class FrameWriter {
public:
    // The queue holds at most `maxFrames` frames and `maxBytes` bytes besides
    // the frame being written; one frame larger than `maxBytes` is still
    // taken into an empty queue.
    FrameWriter(std::string folder, size_t maxFrames, size_t maxBytes);
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;
    // Abandons what is still queued; finish() is the orderly end.
    ~FrameWriter();

    // Copies the frame's data into the queue and returns true; false (the
    // frame counted as dropped) when the queue is full.
    bool offer(const Frame& frame, const std::string& name);
    // Takes no more frames and waits until every held frame is written, or
    // until abandon() or `interrupted` (asked every 100 ms) says to stop: the
    // frames then left in the queue count as dropped.
    void finish(const std::function<bool()>& interrupted = {});
    // Ends finish() early (after the file being written); safe from any thread.
    void abandon();

    // Frames queued or being written.
    size_t held() const;
    uint64_t written() const;
    uint64_t dropped() const;
    // The first write failure; the writer stops writing after it.
    std::optional<std::string> failure() const;

private:
    struct Job {
        Frame frame; // data points into `bytes`
        std::vector<unsigned char> bytes;
        std::string name;
    };
    void run();
    void release(const Job& job); // takes the job out of the counts; with mutex_ held

    const std::string folder_;
    const size_t maxFrames_;
    const size_t maxBytes_;
    mutable std::mutex mutex_;
    std::condition_variable wake_; // the writer: a frame or the end
    std::condition_variable idle_; // finish(): the writer has ended
    std::deque<Job> queue_;   // guarded by mutex_
    size_t queued_ = 0;       // guarded by mutex_: queued or reserved by offer()
    size_t queuedBytes_ = 0;  // guarded by mutex_
    bool writing_ = false;    // guarded by mutex_
    uint64_t written_ = 0;    // guarded by mutex_
    uint64_t dropped_ = 0;    // guarded by mutex_
    bool closing_ = false;    // guarded by mutex_: no more frames come
    bool abandoned_ = false;  // guarded by mutex_
    bool exited_ = false;     // guarded by mutex_
    std::optional<std::string> failure_; // guarded by mutex_
    std::thread thread_;
};

} // namespace grab

#endif
