// The first data stream of an opened device.
#ifndef GENTL_GRAB_DATA_STREAM_H
#define GENTL_GRAB_DATA_STREAM_H

#include "InfoValue.h"
#include "Producer.h"

#include <optional>
#include <string>

namespace grab {

// The data stream, closed on destruction.
class Stream {
public:
    Stream(const Producer& producer, DEV_HANDLE device) : producer_(producer)
    {
        uint32_t count = 0;
        producer_.check(producer_.DevGetNumDataStreams(device, &count), "DevGetNumDataStreams");
        // Stream index 0 is opened below, so there has to be at least one.
        if (count == 0)
            throw ToolError("the device has no data stream");
        std::string id;
        producer_.check(queryString([&](char* text, size_t* size) {
                            return producer_.DevGetDataStreamID(device, 0, text, size);
                        },
                                    id),
                        "DevGetDataStreamID");
        // The last step that can fail. If the constructor throws, the destructor does not run, and
        // no open handle is left behind.
        producer_.check(producer_.DevOpenDataStream(device, id.c_str(), &handle_),
                        "DevOpenDataStream");
    }
    // Two copies would close the same handle twice.
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream()
    {
        // The result is ignored, as a destructor must not throw; close() reports it.
        if (handle_ != nullptr)
            producer_.DSClose(handle_);
    }
    DS_HANDLE handle() const { return handle_; }
    void close()
    {
        DS_HANDLE handle = handle_;
        // Cleared before the call, so a failed DSClose is not repeated by the destructor and a
        // second close() does nothing.
        handle_ = nullptr;
        if (handle != nullptr)
            producer_.check(producer_.DSClose(handle), "DSClose");
    }

    // A stream value of a fixed C type, read with exactly its size.
    template <typename T>
    std::optional<T> info(STREAM_INFO_CMD command) const
    {
        T value{};
        size_t size = sizeof value;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        // A value the producer lacks and one of another size look the same to the caller; the
        // reported type is not checked.
        if (producer_.DSGetInfo(handle_, command, &type, &value, &size) != GC_ERR_SUCCESS ||
            size != sizeof value)
            return std::nullopt;
        return value;
    }

private:
    const Producer& producer_;
    DS_HANDLE handle_ = nullptr;
};

} // namespace grab

#endif
