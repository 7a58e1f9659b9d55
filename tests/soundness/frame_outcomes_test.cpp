// What the library tells of each frame through the status handshake of
// qzcamera/CameraRecords.h: a frame with holes is delivered flagged
// incomplete, a frame lost on the way is counted and the stream goes on,
// a camera told lost is reported at once. A library that tells nothing is
// handled as before: its failures in a row are reported.
#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "CheckingFixture.h"

namespace soundness {
namespace {

constexpr uint64_t kLostFrameCount = 0x101000068;
constexpr uint64_t kIncompleteFrameCount = 0x101000070;

struct OutcomeCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const OutcomeCase& c) { return os << c.name; }
    std::vector<int> outcomes;       // QZD_OUTCOME_* of frames 1, 2, ...
    std::vector<uint64_t> delivered; // frame IDs handed out, in order
    std::vector<uint64_t> incomplete;
    uint64_t lost;
    GC_ERROR error; // the one error event expected, GC_ERR_SUCCESS for none
    const char* errorText;
};

std::vector<int> repeated(int first, int outcome, size_t count, int last)
{
    std::vector<int> v{first};
    v.insert(v.end(), count, outcome);
    v.push_back(last);
    return v;
}

class FrameOutcomes : public CameraStreamTest, public ::testing::WithParamInterface<OutcomeCase> {
protected:
    uint64_t streamRegister(uint64_t address)
    {
        PORT_HANDLE port = ds;
        unsigned char bytes[8] = {};
        size_t size = sizeof bytes;
        EXPECT_EQ(GENTL(GCReadPort)(port, address, bytes, &size), GC_ERR_SUCCESS);
        uint64_t value = 0;
        for (unsigned char b : bytes)
            value = value << 8 | b;
        return value;
    }
};

TEST_P(FrameOutcomes, AreDeliveredCountedAndReported)
{
    const OutcomeCase& c = GetParam();
    ASSERT_EQ(QZD(QZD_SetFrameOutcomes)(0, c.outcomes.data(), c.outcomes.size()), 0);
    EVENT_HANDLE errors = nullptr;
    ASSERT_EQ(GENTL(GCRegisterEvent)(ds, EVENT_ERROR, &errors), GC_ERR_SUCCESS);
    announce(ds, 2, size);
    EVENT_HANDLE event = newBufferEvent(ds);
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    for (const uint64_t expected : c.delivered) {
        BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(fetch(event, 60000, &h), GC_ERR_SUCCESS) << "waiting for frame " << expected;
        const Delivered d = describe(ds, h);
        EXPECT_EQ(d.frameId, expected);
        const bool flagged = bufferInfo<bool8_t>(ds, h, BUFFER_INFO_IS_INCOMPLETE) != 0;
        const bool holes = std::find(c.incomplete.begin(), c.incomplete.end(), expected) != c.incomplete.end();
        EXPECT_EQ(flagged, holes) << "frame " << expected;
        if (holes) {
            // The bytes received, and zeros where packets are missing.
            EXPECT_EQ(d.filled, size / 2);
            EXPECT_EQ(QZD(QZD_CheckPattern)(d.base, size / 2, static_cast<uint32_t>(expected)), -1);
            const std::vector<unsigned char> zeros(size - size / 2, 0);
            EXPECT_EQ(std::memcmp(d.base + size / 2, zeros.data(), zeros.size()), 0);
        } else {
            EXPECT_EQ(checkImage(d, size), "");
        }
        ASSERT_EQ(GENTL(DSQueueBuffer)(ds, h), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(streamRegister(kLostFrameCount), c.lost);
    EXPECT_EQ(streamRegister(kIncompleteFrameCount), c.incomplete.size());

    // Whatever the outcomes reported came before the last delivery.
    std::vector<unsigned char> data(1024);
    size_t dataSize = data.size();
    const GC_ERROR got = GENTL(EventGetData)(errors, data.data(), &dataSize, 0);
    if (c.error == GC_ERR_SUCCESS) {
        EXPECT_EQ(got, GC_ERR_TIMEOUT) << "an error event for outcomes the stream handles";
        return;
    }
    ASSERT_EQ(got, GC_ERR_SUCCESS) << "no error event";
    int32_t id = 0;
    size_t idSize = sizeof id;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    ASSERT_EQ(GENTL(EventGetDataInfo)(errors, data.data(), dataSize, EVENT_DATA_ID, &type, &id, &idSize),
              GC_ERR_SUCCESS);
    EXPECT_EQ(id, c.error);
    char text[512] = {};
    size_t textSize = sizeof text;
    ASSERT_EQ(GENTL(EventGetDataInfo)(errors, data.data(), dataSize, EVENT_DATA_VALUE, &type, text, &textSize),
              GC_ERR_SUCCESS);
    EXPECT_NE(std::string(text).find(c.errorText), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Told, FrameOutcomes,
    ::testing::Values(
        OutcomeCase{"IncompleteIsDeliveredFlagged",
                    {QZD_OUTCOME_COMPLETE, QZD_OUTCOME_INCOMPLETE, QZD_OUTCOME_COMPLETE},
                    {1, 2, 3}, {2}, 0, GC_ERR_SUCCESS, ""},
        // More lost frames in a row than failures that make a report.
        OutcomeCase{"LostFramesAreCountedNotReported",
                    repeated(QZD_OUTCOME_COMPLETE, QZD_OUTCOME_LOST, 12, QZD_OUTCOME_COMPLETE),
                    {1, 14}, {}, 12, GC_ERR_SUCCESS, ""},
        OutcomeCase{"CameraLostIsReportedAtOnce",
                    {QZD_OUTCOME_COMPLETE, QZD_OUTCOME_CAMERA_LOST, QZD_OUTCOME_COMPLETE},
                    {1, 3}, {}, 1, GC_ERR_IO, "camera stopped answering"},
        // Nothing told: failures in a row while the camera answers.
        OutcomeCase{"UntoldFailuresAreReported",
                    repeated(QZD_OUTCOME_COMPLETE, QZD_OUTCOME_FAILED, 12, QZD_OUTCOME_COMPLETE),
                    {1, 14}, {}, 12, GC_ERR_ERROR, "frame requests in a row failed"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace soundness
