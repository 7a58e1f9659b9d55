// Shared fixture of the data stream tests: an opened stream on virtual
// camera 0 with frame pacing off, and small helpers around the stream calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "GenTL.h"
#include "QzVirtualCameraControl.h"
#include "qzcamera/CameraRecords.h"
#include "support/Producer.h"
#include "support/Tree.h"
#include "support/Waiting.h"

namespace streamtest {

using namespace GenTL;

constexpr size_t kEventDataSize = sizeof(EVENT_NEW_BUFFER_DATA);

// The timeout of a wait for an event that comes: a guard against a hang only.
constexpr uint64_t kGuardMs = qztest::kHangGuard.count();

inline BUFFER_HANDLE handleOf(uintptr_t value) { return reinterpret_cast<BUFFER_HANDLE>(value); }

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(QZV(QZV_Reset), nullptr);
        ASSERT_EQ(QZV(QZV_Reset)(), 0);
        ASSERT_EQ(QZV(QZV_SetAcquisitionFrameRate)(0, 0, 30.0), 0);
        ASSERT_NO_FATAL_FAILURE(qztest::openStream(tree));
        ds = tree.stream;
    }

    void TearDown() override
    {
        // Closes the interface, its devices and their streams.
        if (tree.system != nullptr)
            GENTL(TLClose)(tree.system);
    }

    // The camera's payload size, as the stream reports it.
    size_t payloadSize()
    {
        size_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(GENTL(DSGetInfo)(ds, STREAM_INFO_PAYLOAD_SIZE, nullptr, &value, &size), GC_ERR_SUCCESS);
        return value;
    }

    // Announces `count` producer-allocated buffers of `size` bytes.
    std::vector<BUFFER_HANDLE> allocBuffers(size_t count, size_t size)
    {
        std::vector<BUFFER_HANDLE> handles(count);
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(GENTL(DSAllocAndAnnounceBuffer)(ds, size, nullptr, &handles[i]), GC_ERR_SUCCESS);
        return handles;
    }

    void queueAll(const std::vector<BUFFER_HANDLE>& handles)
    {
        for (BUFFER_HANDLE h : handles)
            ASSERT_EQ(GENTL(DSQueueBuffer)(ds, h), GC_ERR_SUCCESS);
    }

    EVENT_HANDLE registerEvent()
    {
        EVENT_HANDLE event = nullptr;
        EXPECT_EQ(GENTL(GCRegisterEvent)(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
        return event;
    }

    // EventGetData into `data`; the buffer handle on success.
    GC_ERROR fetch(EVENT_HANDLE event, uint64_t timeout, EVENT_NEW_BUFFER_DATA& data)
    {
        size_t size = sizeof data;
        return GENTL(EventGetData)(event, &data, &size, timeout);
    }

    uint64_t bufferU64(BUFFER_HANDLE h, BUFFER_INFO_CMD cmd)
    {
        uint64_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(GENTL(DSGetBufferInfo)(ds, h, cmd, nullptr, &value, &size), GC_ERR_SUCCESS) << cmd;
        return value;
    }

    size_t bufferSizeT(BUFFER_HANDLE h, BUFFER_INFO_CMD cmd)
    {
        size_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(GENTL(DSGetBufferInfo)(ds, h, cmd, nullptr, &value, &size), GC_ERR_SUCCESS) << cmd;
        EXPECT_EQ(size, sizeof(size_t));
        return value;
    }

    bool bufferBool(BUFFER_HANDLE h, BUFFER_INFO_CMD cmd)
    {
        bool8_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(GENTL(DSGetBufferInfo)(ds, h, cmd, nullptr, &value, &size), GC_ERR_SUCCESS) << cmd;
        return value != 0;
    }

    size_t streamSizeT(STREAM_INFO_CMD cmd)
    {
        size_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(GENTL(DSGetInfo)(ds, cmd, nullptr, &value, &size), GC_ERR_SUCCESS) << cmd;
        return value;
    }

    bool streamBool(STREAM_INFO_CMD cmd)
    {
        bool8_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(GENTL(DSGetInfo)(ds, cmd, nullptr, &value, &size), GC_ERR_SUCCESS) << cmd;
        return value != 0;
    }

    uint64_t streamU64(STREAM_INFO_CMD cmd)
    {
        uint64_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(GENTL(DSGetInfo)(ds, cmd, nullptr, &value, &size), GC_ERR_SUCCESS) << cmd;
        return value;
    }

    qztest::Tree tree;
    DS_HANDLE ds = nullptr;
};

// A frame description as the camera library reports it.
inline CameraFrameInfo frameInfo(uint16_t width, uint16_t height, uint32_t frameNumber, uint32_t length)
{
    CameraFrameInfo info{};
    info.width = width;
    info.height = height;
    info.pixelFormat = QZV_PIXEL_MONO8;
    info.frameNumber = frameNumber;
    info.frameLength = length;
    return info;
}

} // namespace streamtest
