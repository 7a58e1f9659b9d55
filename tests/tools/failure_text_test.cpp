// The words of gentl-grab's failure messages: each case, the same code in
// different contexts, says what happened and names the code once at the end.
#include "FailureText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace GenTL;
using namespace grab;

// Counts matches of part in text. The search resumes one character after the start of the last
// match, not after its end, so overlapping matches count too: "aa" occurs twice in "aaa". A start
// position beyond the end of text makes find return npos, which ends the loop.
size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The message is built while the table is initialised, before any comparison runs, and the row
// owns its string. The two pointers refer to string literals, so copying a row would be harmless.
struct Case {
    const char* name;
    std::string message;
    const char* expected;
};

TEST(FailureText, EachContextInWordsWithTheCodeOnce)
{
    // Rows that share GC_ERR_ACCESS_DENIED differ in the flag, the reason or the probe result, and
    // these choose the wording. A range names its last byte inclusively: 16 bytes from 0x100 end
    // at 0x100 + 16 - 1 = 0x10f. The two GC_ERR_IO stream rows check that "camera stopped
    // answering" appears once, whether or not the reason already starts with it.
    const Case cases[] = {
        {"open, held elsewhere", openFailure("0", GC_ERR_ACCESS_DENIED, "", true),
         "cannot open device 0: it is in use by another program (GC_ERR_ACCESS_DENIED)"},
        {"open, refused", openFailure("2", GC_ERR_ACCESS_DENIED, "", false),
         "cannot open device 2: the camera refused access (GC_ERR_ACCESS_DENIED)"},
        {"open, silent", openFailure("1", GC_ERR_TIMEOUT, "no answer from 10.0.0.2", false),
         "cannot open device 1: the camera does not answer: no answer from 10.0.0.2 "
         "(GC_ERR_TIMEOUT)"},
        {"write refused in range",
         featureWriteFailure("Width", "5000", GC_ERR_ACCESS_DENIED, "", "16..8192"),
         "camera refused Width=5000, although the description allows 16..8192 "
         "(GC_ERR_ACCESS_DENIED)"},
        {"write refused with the producer's reason",
         featureWriteFailure("Width", "5000", GC_ERR_ACCESS_DENIED, "out of range 16..4096",
                             "16..8192"),
         "camera refused Width=5000: out of range 16..4096 (GC_ERR_ACCESS_DENIED)"},
        {"write to a silent camera", featureWriteFailure("Gain", "3", GC_ERR_IO, "", ""),
         "cannot set Gain: the camera stopped answering (GC_ERR_IO)"},
        {"read refused", featureReadFailure("Width", GC_ERR_ACCESS_DENIED, ""),
         "cannot read Width: the camera refused the register read (GC_ERR_ACCESS_DENIED)"},
        {"command refused", commandFailure("AcquisitionStart", GC_ERR_ACCESS_DENIED, ""),
         "camera refused to execute AcquisitionStart (GC_ERR_ACCESS_DENIED)"},
        {"register unmapped",
         registerFailure(false, 0x7ffffff0, 4, GC_ERR_ACCESS_DENIED, "", RegisterProbe::Unmapped),
         "register 0x7ffffff0 is not mapped (GC_ERR_ACCESS_DENIED)"},
        {"registers unmapped",
         registerFailure(false, 0x100, 16, GC_ERR_ACCESS_DENIED, "", RegisterProbe::Unmapped),
         "registers 0x00000100 to 0x0000010f are not all mapped (GC_ERR_ACCESS_DENIED)"},
        {"register read-only",
         registerFailure(true, 0, 4, GC_ERR_ACCESS_DENIED, "", RegisterProbe::Readable),
         "register 0x00000000 refused the write: it is read-only or the value is not allowed "
         "(GC_ERR_ACCESS_DENIED)"},
        {"register, camera gone",
         registerFailure(false, 0x10000, 4, GC_ERR_ACCESS_DENIED, "", RegisterProbe::CameraGone),
         "camera stopped answering (reading register 0x00010000 and the first bootstrap "
         "register failed) (GC_ERR_ACCESS_DENIED)"},
        {"stream: camera lost, the producer's words kept",
         streamFailure(GC_ERR_IO, "camera stopped answering: 3 frame requests failed"),
         "camera lost: camera stopped answering: 3 frame requests failed (GC_ERR_IO)"},
        {"stream: camera lost, other words", streamFailure(GC_ERR_IO, "link down"),
         "camera lost: camera stopped answering: link down (GC_ERR_IO)"},
        {"stream: other error", streamFailure(GC_ERR_ERROR, "12 frame requests in a row failed"),
         "the stream reported an error: 12 frame requests in a row failed (GC_ERR_ERROR)"},
        {"no frames and no register read", cameraLost(3, GC_ERR_ACCESS_DENIED, ""),
         "camera lost: no frame for 3 s and a register read fails "
         "(GC_ERR_ACCESS_DENIED)"},
    };
    for (const Case& c : cases) {
        // The EXPECT macros do not leave the loop, so one run reports the wrong rows together,
        // labelled by name. A std::string against a const char* compares contents, not pointers.
        EXPECT_EQ(c.message, c.expected) << c.name;
        // Searching for the common prefix instead of the full code also catches a message that
        // names two different codes. It would even reject a row whose expected text repeated a
        // code by mistake.
        EXPECT_LE(occurrences(c.message, "GC_ERR_"), 1u) << c.name;
    }
}

// Function name and code stay fixed here and only the text varies. The echo goes when both match,
// together with the colon and space that lead to further words; a text made of nothing but the
// echo leaves an empty reason.
TEST(FailureText, ProducerReasonDropsTheEchoOfFunctionAndCode)
{
    struct ReasonCase {
        const char* text;
        const char* reason;
    };
    const ReasonCase cases[] = {
        {"IFOpenDevice failed: GC_ERR_ACCESS_DENIED (-1005)", ""},
        {"IFOpenDevice failed: GC_ERR_ACCESS_DENIED (-1005): held by 10.0.0.9", "held by 10.0.0.9"},
        // Another producer's own words stay whole.
        {"device is busy", "device is busy"},
        // An echo of another code is not this failure's.
        {"IFOpenDevice failed: GC_ERR_TIMEOUT (-1011)", "IFOpenDevice failed: GC_ERR_TIMEOUT (-1011)"},
    };
    for (const ReasonCase& c : cases)
        EXPECT_EQ(producerReason("IFOpenDevice", GC_ERR_ACCESS_DENIED, c.text), c.reason) << c.text;
}

TEST(FailureText, CodesWithoutANameAreShownInHex)
{
    // GC_ERR_CUSTOM_ID is -10000 in GenTL, so this code is -10005. As an unsigned 32-bit number
    // that is 4294967296 - 10005 = 4294957291, or 0xffffd8eb. The leading space belongs to the
    // returned note.
    EXPECT_EQ(codeNote(GC_ERR_CUSTOM_ID - 5), " (code 0xffffd8eb)");
}

} // namespace
