// The pieces of a running acquisition that grab and serve share: buffers,
// events and the stream's start and stop; typed reads of buffer values; the
// TLParamsLocked guard; the stream's frame counters.
#ifndef GENTL_GRAB_ACQUISITION_H
#define GENTL_GRAB_ACQUISITION_H

#include "FailureText.h"
#include "NodeMap.h"
#include "Producer.h"
#include "SignalWatcher.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace grab {

// Memory from posix_memalign has to go back through std::free, and a unique_ptr to void cannot use
// the default deleter, which would need a complete type.
struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

// Buffers, event and acquisition of one stream, wound down in the order
// consumers use: stop, unregister, flush, revoke one by one.
class Acquisition {
public:
    // Producer, stream and signals are borrowed. All three must stay valid until stop() has run,
    // because it still calls into them, at the latest from the destructor.
    Acquisition(const Producer& producer, DS_HANDLE stream, SignalWatcher& signals)
        : producer_(producer), stream_(stream), signals_(signals)
    {
    }
    // A copy would stop the same stream and revoke the same buffers a second time.
    Acquisition(const Acquisition&) = delete;
    Acquisition& operator=(const Acquisition&) = delete;
    ~Acquisition()
    {
        try {
            // An exception must not leave a destructor, so a failure here is dropped. A caller
            // that wants to know about it calls stop() itself first; this call then finds the
            // flags cleared and does nothing.
            stop();
        } catch (...) {
            // Already failing; the first error is the one reported.
        }
    }

    void announce(size_t count, size_t size, bool ownMemory, size_t alignment)
    {
        for (size_t i = 0; i < count; ++i) {
            // The private pointer carries the buffer's number within this call, counted from 1 so
            // that it is never null: the first of four buffers gets 1, the last 4.
            void* privateData = reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1));
            BUFFER_HANDLE buffer = nullptr;
            if (ownMemory) {
                void* memory = nullptr;
                // Rounds up to whole alignment blocks, so nothing else shares the last block: 5000
                // bytes at alignment 4096 become 8192. A size of 0 rounds to 0 and gets one full
                // block below. The producer is still told the unrounded size.
                const size_t rounded = (size + alignment - 1) / alignment * alignment;
                // posix_memalign accepts only a power of two that is also a multiple of the
                // pointer size; any other alignment fails here and is reported as out of memory.
                if (posix_memalign(&memory, alignment, rounded == 0 ? alignment : rounded) != 0)
                    throw ToolError("out of memory for " + std::to_string(count) +
                                    " buffers of " + std::to_string(size) + " bytes");
                // Owned before the producer sees it, so a failed announce does not leak the block.
                memory_.emplace_back(memory);
                producer_.check(
                    producer_.DSAnnounceBuffer(stream_, memory, size, privateData, &buffer),
                    "DSAnnounceBuffer");
            } else {
                producer_.check(
                    producer_.DSAllocAndAnnounceBuffer(stream_, size, privateData, &buffer),
                    "DSAllocAndAnnounceBuffer");
            }
            // Counted before queueing: a buffer that is announced but fails to queue must still be
            // revoked by stop().
            ++announced_;
            producer_.check(producer_.DSQueueBuffer(stream_, buffer), "DSQueueBuffer");
        }
    }

    EVENT_HANDLE registerNewBufferEvent()
    {
        producer_.check(producer_.GCRegisterEvent(stream_, EVENT_NEW_BUFFER, &event_),
                        "GCRegisterEvent");
        // Set before the watcher is told, so stop() unregisters the event even if watchEvent
        // throws.
        registered_ = true;
        signals_.watchEvent(&producer_, event_);
        return event_;
    }

    // The stream's error event where the producer has one; false otherwise.
    bool registerErrorEvent()
    {
        // Failure is an answer here and not an exception; pendingError() then reports nothing for
        // the whole acquisition.
        if (producer_.GCRegisterEvent(stream_, EVENT_ERROR, &errorEvent_) != GC_ERR_SUCCESS) {
            errorEvent_ = nullptr;
            return false;
        }
        errorRegistered_ = true;
        return true;
    }

    // An error the stream reported since the last call; waits not.
    struct StreamError {
        bool cameraLost; // the camera stopped answering: the grab cannot go on
        std::string text;
    };
    std::optional<StreamError> pendingError() const
    {
        if (!errorRegistered_)
            return std::nullopt;
        std::vector<unsigned char> data(1024);
        size_t size = data.size();
        // Timeout 0 makes this a poll. size goes in as the capacity and comes back as the bytes
        // written or, when the buffer is too small, the bytes needed.
        GC_ERROR code = producer_.EventGetData(errorEvent_, data.data(), &size, 0);
        // One retry with the size the producer asked for, provided it is larger than what was
        // offered and below 1 MiB. Otherwise the code stays an error and is reported below.
        if (code == GC_ERR_BUFFER_TOO_SMALL && size > data.size() && size < (1u << 20)) {
            data.resize(size);
            code = producer_.EventGetData(errorEvent_, data.data(), &size, 0);
        }
        if (code == GC_ERR_TIMEOUT)
            return std::nullopt;
        // An event that cannot be read counts as a lost camera, which ends the grab, since later
        // errors could not be seen either.
        if (code != GC_ERR_SUCCESS)
            return StreamError{true, "the stream's error event failed: EventGetData gave" + codeNote(code)};
        int32_t reported = GC_ERR_ERROR;
        size_t reportedSize = sizeof reported;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        // The answer is used only if it is exactly four bytes. On failure or another size the
        // generic error replaces whatever was written into reported.
        if (producer_.EventGetDataInfo(errorEvent_, data.data(), size, EVENT_DATA_ID, &type,
                                       &reported, &reportedSize) != GC_ERR_SUCCESS ||
            reportedSize != sizeof reported)
            reported = GC_ERR_ERROR;
        std::string text;
        size_t textSize = 0;
        // A null destination asks for the length alone. A length of 1 is just the terminator, so
        // it counts as no text, and 64 KiB or more is ignored.
        if (producer_.EventGetDataInfo(errorEvent_, data.data(), size, EVENT_DATA_VALUE, &type,
                                       nullptr, &textSize) == GC_ERR_SUCCESS &&
            textSize > 1 && textSize < (1u << 16)) {
            std::vector<char> value(textSize, '\0');
            if (producer_.EventGetDataInfo(errorEvent_, data.data(), size, EVENT_DATA_VALUE,
                                           &type, value.data(), &textSize) == GC_ERR_SUCCESS) {
                // Ends the string inside the vector even if the producer left out the terminator.
                value.back() = '\0';
                text = value.data();
            }
        }
        // Only an I/O error means the camera is gone; with any other code the caller may go on
        // grabbing.
        return StreamError{reported == GC_ERR_IO, streamFailure(reported, text)};
    }

    void start()
    {
        producer_.check(
            producer_.DSStartAcquisition(stream_, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
            "DSStartAcquisition");
        // Reached only after a successful start, so stop() does not stop a stream that never ran.
        started_ = true;
    }

    // Runs every step even after a failure and then reports the first one.
    void stop()
    {
        std::optional<GenTLError> firstError;
        // The GenTL call is an argument, so it has already run when step looks at its code; an
        // earlier error only keeps the later one from being recorded. check is used to turn the
        // code into a GenTLError, which is kept instead of thrown.
        auto step = [&](GC_ERROR code, const char* function) {
            if (firstError || code == GC_ERR_SUCCESS)
                return;
            try {
                producer_.check(code, function);
            } catch (const GenTLError& error) {
                firstError = error;
            }
        };
        if (started_) {
            // Each flag is cleared before its call, so a second stop() does not repeat a step,
            // even one that failed.
            started_ = false;
            step(producer_.DSStopAcquisition(stream_, ACQ_STOP_FLAGS_DEFAULT),
                 "DSStopAcquisition");
        }
        if (errorRegistered_) {
            errorRegistered_ = false;
            step(producer_.GCUnregisterEvent(stream_, EVENT_ERROR), "GCUnregisterEvent");
        }
        if (registered_) {
            registered_ = false;
            // The watcher lets go of the handle while it is still valid; unregistering ends its
            // life.
            signals_.forgetEvent();
            step(producer_.GCUnregisterEvent(stream_, EVENT_NEW_BUFFER), "GCUnregisterEvent");
        }
        if (announced_ > 0) {
            // Takes the buffers out of the stream's queues, since a queued buffer cannot be
            // revoked.
            step(producer_.DSFlushQueue(stream_, ACQ_QUEUE_ALL_DISCARD), "DSFlushQueue");
            // Index 0 again after each revoke: the indices close up.
            size_t revoked = 0;
            while (revoked < announced_) {
                BUFFER_HANDLE buffer = nullptr;
                // Without a handle there is nothing to revoke, and index 0 would fail again on the
                // next pass, so the loop ends.
                if (producer_.DSGetBufferID(stream_, 0, &buffer) != GC_ERR_SUCCESS)
                    break;
                const GC_ERROR code = producer_.DSRevokeBuffer(stream_, buffer, nullptr, nullptr);
                step(code, "DSRevokeBuffer");
                if (code != GC_ERR_SUCCESS)
                    break;
                ++revoked;
            }
            // A failed revoke is already recorded by step, so this covers a failed DSGetBufferID:
            // with 4 announced and 2 revoked it reports 2 buffers.
            if (revoked < announced_ && !firstError)
                firstError = GenTLError("DSRevokeBuffer", GC_ERR_ERROR,
                                        std::to_string(announced_ - revoked) +
                                            " buffers could not be revoked");
            // Memory the producer may still hold is not freed.
            if (revoked < announced_)
                for (auto& memory : memory_)
                    memory.release();
            memory_.clear();
            announced_ = 0;
        }
        if (firstError)
            throw *firstError;
    }

private:
    const Producer& producer_;
    DS_HANDLE stream_;
    SignalWatcher& signals_;
    // Filled only when announce() is called with ownMemory; otherwise the producer allocates and
    // this stays empty.
    std::vector<std::unique_ptr<void, FreeDeleter>> memory_;
    size_t announced_ = 0;
    EVENT_HANDLE event_ = nullptr;
    bool registered_ = false;
    EVENT_HANDLE errorEvent_ = nullptr;
    bool errorRegistered_ = false;
    bool started_ = false;
};

class BufferReader {
public:
    BufferReader(const Producer& producer, DS_HANDLE stream) : producer_(producer), stream_(stream)
    {
    }

    // Exactly the C type's size, and the type the command must report.
    template <typename T>
    T get(BUFFER_HANDLE buffer, BUFFER_INFO_CMD command, INFO_DATATYPE expected,
          const char* name) const
    {
        T value{};
        // In: the room in value. Out: the bytes the producer wrote, compared below.
        size_t size = sizeof value;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        const std::string function = std::string("DSGetBufferInfo(") + name + ")";
        producer_.check(producer_.DSGetBufferInfo(stream_, buffer, command, &type, &value, &size),
                        function.c_str());
        // A matching size alone is not enough, as a float and a 32-bit integer both have four
        // bytes.
        if (type != expected || size != sizeof value)
            throw ToolError(function + " answered type " + std::to_string(type) + " with " +
                            std::to_string(size) + " bytes, expected type " +
                            std::to_string(expected) + " with " + std::to_string(sizeof value));
        return value;
    }

    // For values a producer may lack: a failed call and a wrong size both give nullopt, and unlike
    // get() the reported type is not compared.
    template <typename T>
    std::optional<T> optional(BUFFER_HANDLE buffer, BUFFER_INFO_CMD command) const
    {
        T value{};
        size_t size = sizeof value;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        if (producer_.DSGetBufferInfo(stream_, buffer, command, &type, &value, &size) !=
                GC_ERR_SUCCESS ||
            size != sizeof value)
            return std::nullopt;
        return value;
    }

private:
    const Producer& producer_;
    DS_HANDLE stream_;
};

// What the stream counted of the frames it could not deliver whole.
struct StreamCounters {
    int64_t lost = 0;
    int64_t incomplete = 0;
};

// The counters where the stream's node map has them both.
inline std::optional<StreamCounters> streamCounters(const NodeMap* streamNodes)
{
    if (streamNodes == nullptr)
        return std::nullopt;
    const auto lost = streamNodes->integer("StreamLostFrameCount");
    const auto incomplete = streamNodes->integer("StreamIncompleteFrameCount");
    // One missing counter voids both, so a caller can tell unknown from a true count of zero.
    if (!lost || !incomplete)
        return std::nullopt;
    return StreamCounters{*lost, *incomplete};
}

// Sets TLParamsLocked where the camera has it writable, and clears it again.
class ParameterLock {
public:
    // A null node map is allowed; lock() and release() then do nothing.
    explicit ParameterLock(NodeMap* nodes) : nodes_(nodes) {}
    ParameterLock(const ParameterLock&) = delete;
    ParameterLock& operator=(const ParameterLock&) = delete;
    ~ParameterLock()
    {
        try {
            release();
        } catch (...) {
            // Already failing; the first error is the one reported.
        }
    }
    void lock()
    {
        if (nodes_ != nullptr && nodes_->writable("TLParamsLocked")) {
            nodes_->set("TLParamsLocked", "1");
            // Stays false when the node is missing or not writable, so release() clears only what
            // lock() has set.
            locked_ = true;
        }
    }
    // The camera is gone: nothing to unlock.
    void abandon() { locked_ = false; }
    void release()
    {
        if (locked_) {
            // Cleared first, so if the write throws, the destructor does not try it again.
            locked_ = false;
            nodes_->set("TLParamsLocked", "0");
        }
    }

private:
    NodeMap* nodes_;
    bool locked_ = false;
};

} // namespace grab

#endif
