// Device discovery through the interface: the enumeration, device
// identifiers, the lookup of an identifier, device information, the
// open-device table, and records a faulty camera library could hand over.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "device_test_support.h"

using namespace GenTL;
using devtest::gigeRecord;
using devtest::InterfaceFixture;
using devtest::scriptRecords;
using devtest::usb3Record;

namespace {

// Scripts the records that a simulated camera library lists, has the interface read them with an
// update, and checks what the device functions then answer. The order matters: a scripted list
// reaches the interface only through an update, and identifiers, device information and opens work
// on the list of the last one. Devices are reached in two ways, by index for the identifier and by
// text for information and opens; the text lookup takes the first record whose serial number is
// contained in the text. The library's call log is the second source of evidence, so tests clear
// it just before the step whose calls they compare.
class InterfaceDevices : public InterfaceFixture {};

TEST_F(InterfaceDevices, NothingIsKnownBeforeTheFirstUpdate)
{
    // With an empty list the two ways in fail differently: an index is out of range, while a text
    // simply finds no record. The empty call log shows that neither the count nor the lookups
    // start an enumeration on their own.
    EXPECT_EQ(numDevices(), 0u);
    char id[64];
    size_t size = sizeof id;
    EXPECT_EQ(GENTL(IFGetDeviceID)(tree.iface, 0, id, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(deviceInfo("QZV-0001", DEVICE_INFO_VENDOR).result, GC_ERR_INVALID_ID);
    EXPECT_EQ(devtest::countCalls("QZ_CC_EnumDevices"), 0u);
}

TEST_F(InterfaceDevices, UpdateAsksForGigECamerasAndAFailedOneEmptiesTheList)
{
    ASSERT_NO_FATAL_FAILURE(update());
    EXPECT_EQ(numDevices(), 1u);
    // Log entries are found by the start of their text, so the shorter name also picks up the Ex2
    // variant. The comparison with a one-element list therefore rules out a second enumeration
    // call of either form.
    EXPECT_EQ(devtest::callsOf({"QZ_CC_EnumDevices"}),
              std::vector<std::string>{"QZ_CC_EnumDevicesEx2 mask=1 strategy=2"});
    // The library reports a failure and fills nothing: no devices, still a change.
    ASSERT_EQ(QZV(QZV_FailOperation)("QZ_CC_EnumDevicesEx2", QZV_ERR_INTERNAL, 1), 0);
    // The first update found one camera. If a failed enumeration kept the old list, the count
    // would still be 1 here and index 0 would still answer.
    ASSERT_NO_FATAL_FAILURE(update());
    EXPECT_EQ(numDevices(), 0u);
    size_t size = 0;
    EXPECT_EQ(GENTL(IFGetDeviceID)(tree.iface, 0, nullptr, &size), GC_ERR_INVALID_INDEX);
}

// The text "V M (7)" has 7 characters, so the size with its NUL is 8. The steps below move the
// given size around that number and watch what is written to the buffer and to the size.
TEST_F(InterfaceDevices, IdentifierIsVendorModelAndSerialInParentheses)
{
    ASSERT_NO_FATAL_FAILURE(scriptRecords({gigeRecord("V", "M", "7")}));
    ASSERT_NO_FATAL_FAILURE(update());
    char id[16];
    std::memset(id, 'x', sizeof id);
    // Room for the characters but not for the NUL. The call must report 8 and leave the buffer
    // alone, which the 'x' in its first byte shows; a shortened identifier is never handed out.
    size_t size = 7;
    EXPECT_EQ(GENTL(IFGetDeviceID)(tree.iface, 0, id, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(id[0], 'x');
    // A size of 0 with a real buffer counts as a buffer that is too small. The information queries
    // treat the same combination as an invalid parameter.
    size = 0;
    EXPECT_EQ(GENTL(IFGetDeviceID)(tree.iface, 0, id, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 8u);
    // Without a buffer the call is a size query, and the size passed in does not matter.
    size = 0;
    EXPECT_EQ(GENTL(IFGetDeviceID)(tree.iface, 0, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 8u);
    size = sizeof id;
    EXPECT_EQ(GENTL(IFGetDeviceID)(tree.iface, 0, id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 8u);
    EXPECT_STREQ(id, "V M (7)");
    // The buffer holds 16 bytes and 8 are used. The byte after the NUL keeps its fill, so the rest
    // of the buffer is not padded.
    EXPECT_EQ(id[8], 'x');
    EXPECT_EQ(GENTL(IFGetDeviceID)(tree.iface, 1, id, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(GENTL(IFGetDeviceID)(tree.iface, 0, id, nullptr), GC_ERR_INVALID_PARAMETER);
}

// One record with a different text in each field, so that an answer taken from the wrong field
// shows up. The display name is put together from model and serial number and leaves out the
// vendor.
TEST_F(InterfaceDevices, DeviceInformationOfARecord)
{
    ASSERT_NO_FATAL_FAILURE(scriptRecords({gigeRecord("V", "M", "7", "1.2", "cam")}));
    ASSERT_NO_FATAL_FAILURE(update());
    struct Case {
        DEVICE_INFO_CMD cmd;
        const char* text;
    };
    const Case cases[] = {
        {DEVICE_INFO_VENDOR, "V"},           {DEVICE_INFO_MODEL, "M"},
        {DEVICE_INFO_TLTYPE, "GEV"},         {DEVICE_INFO_DISPLAYNAME, "M (7)"},
        {DEVICE_INFO_USER_DEFINED_NAME, "cam"}, {DEVICE_INFO_SERIAL_NUMBER, "7"},
        {DEVICE_INFO_VERSION, "1.2"},
    };
    // The full identifier and the bare serial number find the same record.
    for (const char* id : {"V M (7)", "7"}) {
        for (const Case& c : cases) {
            // The reported size must count the NUL, hence the length plus 1: for "GEV" it is 4.
            const devtest::TextAnswer a = deviceInfo(id, c.cmd);
            EXPECT_EQ(a.result, GC_ERR_SUCCESS) << id << " " << c.cmd;
            EXPECT_EQ(a.type, INFO_DATATYPE_STRING) << c.cmd;
            EXPECT_EQ(a.text, c.text) << c.cmd;
            EXPECT_EQ(a.size, std::strlen(c.text) + 1) << c.cmd;
        }
        // The identifier echoes the text passed in.
        EXPECT_EQ(deviceInfo(id, DEVICE_INFO_ID).text, id);
    }
    INFO_DATATYPE type = 0;
    size_t size = 0;
    EXPECT_EQ(GENTL(IFGetDeviceInfo)(tree.iface, "7", DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, nullptr, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_UINT64);
    EXPECT_EQ(size, 8u);
    // The size is not set again: it still holds the 8 from the query above, which is exactly the
    // room this value offers.
    uint64_t frequency = 0;
    EXPECT_EQ(GENTL(IFGetDeviceInfo)(tree.iface, "7", DEVICE_INFO_TIMESTAMP_FREQUENCY, nullptr, &frequency, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(frequency, 100000000u);

    // Argument checks come before the lookup, the command after it.
    char buffer[8];
    // The three refusals are a buffer with size 0, a missing identifier and a missing size. The
    // identifier "7" is known, so the first and third cannot come from the lookup.
    size = 0;
    EXPECT_EQ(GENTL(IFGetDeviceInfo)(tree.iface, "7", DEVICE_INFO_VENDOR, nullptr, buffer, &size),
              GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(IFGetDeviceInfo)(tree.iface, nullptr, DEVICE_INFO_VENDOR, nullptr, nullptr, &size),
              GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(IFGetDeviceInfo)(tree.iface, "7", DEVICE_INFO_VENDOR, nullptr, nullptr, nullptr),
              GC_ERR_INVALID_PARAMETER);
    // The same unsupported command is sent with an unknown and with a known identifier. The
    // unknown one gets the identifier error, which shows that the record is looked up before the
    // command is judged.
    EXPECT_EQ(deviceInfo("8", DEVICE_INFO_CUSTOM_ID).result, GC_ERR_INVALID_ID);
    EXPECT_EQ(deviceInfo("7", DEVICE_INFO_CUSTOM_ID).result, GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(deviceInfo("7", 10).result, GC_ERR_NOT_IMPLEMENTED);
}

// The serial "12" also occurs in "V second (123)", so the first record hides the second even when
// the second's own identifier is passed. In the reverse order both would be reachable, because
// "123" does not occur in "V first (12)".
TEST_F(InterfaceDevices, FirstRecordWhoseSerialOccursInTheIdentifierWins)
{
    ASSERT_NO_FATAL_FAILURE(scriptRecords({gigeRecord("V", "first", "12"), gigeRecord("V", "second", "123")}));
    ASSERT_NO_FATAL_FAILURE(update());
    EXPECT_EQ(qztest::deviceIdAt(tree.iface, 1), "V second (123)");
    for (const char* id : {"V first (12)", "V second (123)"})
        EXPECT_EQ(deviceInfo(id, DEVICE_INFO_MODEL).text, "first") << id;
    // The open takes the first record too.
    DEV_HANDLE device = nullptr;
    // Leaves only the calls of the open in the log. The serial=12 expected there shows that the
    // first record, not the one named, was handed to the library.
    ASSERT_EQ(QZV(QZV_ClearCallLog)(), 0);
    ASSERT_EQ(open("V second (123)", device, DEVICE_ACCESS_READONLY), GC_ERR_SUCCESS);
    EXPECT_EQ(devtest::callsOf({"QZ_CC_CreateHandle"}), std::vector<std::string>{"QZ_CC_CreateHandle type=1 serial=12"});
}

// A serial without characters is contained in any text, so this record answers whatever is asked,
// and the one listed after it cannot be reached even by its full identifier.
TEST_F(InterfaceDevices, EmptySerialMatchesEveryIdentifier)
{
    ASSERT_NO_FATAL_FAILURE(scriptRecords({gigeRecord("V", "blank", ""), gigeRecord("V", "nine", "9")}));
    ASSERT_NO_FATAL_FAILURE(update());
    EXPECT_EQ(qztest::deviceIdAt(tree.iface, 0), "V blank ()");
    for (const char* id : {"anything", "V nine (9)", ""})
        EXPECT_EQ(deviceInfo(id, DEVICE_INFO_MODEL).text, "blank") << id;
}

TEST_F(InterfaceDevices, RecordOfAnotherTransportTypeHasNoIdentifierAndEndsTheLookup)
{
    CameraDeviceInfo other = gigeRecord("V", "other", "5");
    // The record is built as a GigE one and only its type is changed, so the different treatment
    // can come from nothing but the type.
    other.tlayerType = 2;
    ASSERT_NO_FATAL_FAILURE(scriptRecords({gigeRecord("V", "before", "4"), other, gigeRecord("V", "after", "6")}));
    ASSERT_NO_FATAL_FAILURE(update());
    char id[64];
    size_t size = sizeof id;
    // The foreign record keeps its place in the list: index 1 is valid and gives a general error,
    // not an index error, and the size stays as passed.
    EXPECT_EQ(GENTL(IFGetDeviceID)(tree.iface, 1, id, &size), GC_ERR_ERROR);
    EXPECT_EQ(size, sizeof id);
    EXPECT_EQ(deviceInfo("4", DEVICE_INFO_MODEL).text, "before");
    // The scan stops at the foreign record: the record after it is not found.
    EXPECT_EQ(deviceInfo("V after (6)", DEVICE_INFO_MODEL).result, GC_ERR_INVALID_ID);
    // The open uses the same scan and ends at the same record. The handle must stay null when
    // nothing is opened.
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(open("V after (6)", device), GC_ERR_INVALID_ID);
    EXPECT_EQ(device, nullptr);
}

// Traces the limit: 63 + 1 + 128 + 2 + 60 + 1 gives 255 characters, and with the NUL 256 bytes,
// which still fit. One more character in part 2 makes 257, and the identifier is refused.
TEST_F(InterfaceDevices, Usb3IdentifierMustFitTwoHundredFiftySixBytes)
{
    // part 1 (63) + part 2 (b) + part 3 (60) + " ", " (", ")" and the NUL.
    const std::string part1(63, 'a'), part3(60, 'c');
    struct Case {
        size_t part2Length;
        GC_ERROR result;
    };
    for (const Case c : {Case{128, GC_ERR_SUCCESS}, Case{129, GC_ERR_ERROR}}) {
        const std::string part2(c.part2Length, 'b');
        ASSERT_NO_FATAL_FAILURE(scriptRecords({usb3Record(part1, part2, part3)}));
        ASSERT_NO_FATAL_FAILURE(update());
        // Twice the limit, so that a refusal comes from the limit on the identifier and not from
        // the caller's buffer. The record itself stays usable: the lookup at the end of the loop
        // succeeds for both lengths.
        char id[512];
        size_t size = sizeof id;
        ASSERT_EQ(GENTL(IFGetDeviceID)(tree.iface, 0, id, &size), c.result) << c.part2Length;
        if (c.result == GC_ERR_SUCCESS) {
            EXPECT_EQ(size, 256u);
            EXPECT_EQ(std::string(id), part1 + " " + part2 + " (" + part3 + ")");
        }
        // The key is part 3.
        EXPECT_EQ(deviceInfo(("x" + part3).c_str(), DEVICE_INFO_TLTYPE).result, GC_ERR_SUCCESS);
    }
}

TEST_F(InterfaceDevices, AccessStatusAsksTheLibraryOnEveryQuery)
{
    ASSERT_NO_FATAL_FAILURE(update());
    const std::string id = qztest::deviceIdAt(tree.iface, 0);
    // The log must start empty here, because the final check compares the complete list of access
    // calls.
    ASSERT_EQ(QZV(QZV_ClearCallLog)(), 0);
    INFO_DATATYPE type = 0;
    size_t size = 0;
    EXPECT_EQ(GENTL(IFGetDeviceInfo)(tree.iface, id.c_str(), DEVICE_INFO_ACCESS_STATUS, &type, nullptr, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
    EXPECT_EQ(size, 4u);
    int32_t status = 0;
    size = sizeof status;
    EXPECT_EQ(GENTL(IFGetDeviceInfo)(tree.iface, id.c_str(), DEVICE_INFO_ACCESS_STATUS, nullptr, &status, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(status, DEVICE_ACCESS_STATUS_READWRITE);
    // The camera becomes busy without another update. The next query must report it, so the status
    // cannot be a value remembered from the enumeration or from an earlier query.
    ASSERT_EQ(QZV(QZV_SetOpenedByOtherHost)(0, 1), 0);
    EXPECT_EQ(GENTL(IFGetDeviceInfo)(tree.iface, id.c_str(), DEVICE_INFO_ACCESS_STATUS, nullptr, &status, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(status, DEVICE_ACCESS_STATUS_BUSY);
    // Three queries give three library calls: the size query without a buffer asks the library
    // too, although it returns no status.
    EXPECT_EQ(devtest::callsOf({"QZ_CC_IsDeviceAccessible"}),
              std::vector<std::string>(3, "QZ_CC_IsDeviceAccessible mode=1"));
}

// Pairs the access flags of an open with the status expected while it lasts. Control and exclusive
// access end in the same status; only read-only access is told apart.
struct OpenCase {
    const char* name;
    // Lets the test framework print the case by its name in failure messages instead of dumping
    // the bytes of the struct.
    friend std::ostream& operator<<(std::ostream& os, const OpenCase& c) { return os << c.name; }
    DEVICE_ACCESS_FLAGS flags;
    int32_t status;
};

// The inherited fixture is not parameterized, so the parameter is added through the separate
// interface class; GetParam() is then available next to the interface tree.
class OpenedHere : public InterfaceDevices, public ::testing::WithParamInterface<OpenCase> {};

// A camera this process opened reports how it is open, through the
// interface and through the device, and is free again once closed.
TEST_P(OpenedHere, ReportsHowItIsOpen)
{
    ASSERT_NO_FATAL_FAILURE(update());
    const std::string id = qztest::deviceIdAt(tree.iface, 0);
    // Asks through the interface, by identifier, so the same lookup serves before and after the
    // close. The start value -1 keeps an answer that was never written from passing as a status.
    const auto status = [&](const std::string& device) {
        int32_t value = -1;
        size_t size = sizeof value;
        EXPECT_EQ(GENTL(IFGetDeviceInfo)(tree.iface, device.c_str(), DEVICE_INFO_ACCESS_STATUS, nullptr, &value,
                                         &size),
                  GC_ERR_SUCCESS);
        return value;
    };
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(GENTL(IFOpenDevice)(tree.iface, id.c_str(), GetParam().flags, &device), GC_ERR_SUCCESS);
    EXPECT_EQ(status(id), GetParam().status);
    int32_t value = -1;
    size_t size = sizeof value;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    EXPECT_EQ(GENTL(DevGetInfo)(device, DEVICE_INFO_ACCESS_STATUS, &type, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(value, GetParam().status);
    ASSERT_EQ(GENTL(DevClose)(device), GC_ERR_SUCCESS);
    // After the close the interface must stop reporting the device as open here; a leftover entry
    // would still give one of the two open states.
    EXPECT_EQ(status(id), DEVICE_ACCESS_STATUS_READWRITE);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, OpenedHere,
    ::testing::Values(OpenCase{"Control", DEVICE_ACCESS_CONTROL, DEVICE_ACCESS_STATUS_OPEN_READWRITE},
                      OpenCase{"Exclusive", DEVICE_ACCESS_EXCLUSIVE, DEVICE_ACCESS_STATUS_OPEN_READWRITE},
                      OpenCase{"ReadOnly", DEVICE_ACCESS_READONLY, DEVICE_ACCESS_STATUS_OPEN_READONLY}),
    [](const auto& info) { return std::string(info.param.name); });

// --- records a faulty library could list --------------------------------------

TEST_F(InterfaceDevices, CountAboveTheTableIsTakenAsItsSize)
{
    // The library claims 1000 records where the interface takes 256. Index 255 is then the last
    // valid one and 256 is refused, so the claimed count never serves as a bound.
    const std::vector<CameraDeviceInfo> records = {gigeRecord("V", "a", "1"), gigeRecord("V", "b", "2")};
    ASSERT_NO_FATAL_FAILURE(scriptRecords(records, 1000));
    ASSERT_NO_FATAL_FAILURE(update());
    ASSERT_EQ(numDevices(), 256u);
    EXPECT_EQ(qztest::deviceIdAt(tree.iface, 255), "V b (2)");
    char id[64];
    size_t size = sizeof id;
    EXPECT_EQ(GENTL(IFGetDeviceID)(tree.iface, 256, id, &size), GC_ERR_INVALID_INDEX);
}

TEST_F(InterfaceDevices, NullReferencesInTheListAreSkipped)
{
    // A count of 3 with no records behind it: every reference is null.
    ASSERT_NO_FATAL_FAILURE(scriptRecords({}, 3));
    // The null references are dropped while the list is read, so they take up no index and later
    // lookups never meet them.
    ASSERT_NO_FATAL_FAILURE(update());
    EXPECT_EQ(numDevices(), 0u);
}

TEST_F(InterfaceDevices, TextFieldsWithoutTerminatorEndAtTheRecord)
{
    // Every byte but the transport type is a letter: the texts run on to the
    // end of the 572-byte record and stop there.
    CameraDeviceInfo hostile;
    std::memset(&hostile, 'A', sizeof hostile);
    // Has to follow the fill. Otherwise the type would consist of letters as well, and the lookup
    // would end at this record as it does for a foreign transport type.
    hostile.tlayerType = QZ_CAMERA_TLAYER_GIGE;
    ASSERT_NO_FATAL_FAILURE(scriptRecords({hostile}));
    ASSERT_NO_FATAL_FAILURE(update());
    char id[2048];
    size_t size = sizeof id;
    // The vendor text alone runs to 520 letters, far more than the 256 bytes an identifier may
    // take. The 2048-byte buffer excludes the caller's size as the cause.
    EXPECT_EQ(GENTL(IFGetDeviceID)(tree.iface, 0, id, &size), GC_ERR_ERROR);

    // The serial text starts at 196 and runs to 572, which makes it 376 letters long. The lookup
    // needs all of them inside the identifier, so 600 letters match, while the 375 tried further
    // down do not.
    const std::string anyId(600, 'A');
    const size_t recordEnd = sizeof(CameraDeviceInfo);
    struct Case {
        DEVICE_INFO_CMD cmd;
        size_t offset;
    };
    // The offsets are where each text starts in the record. The vendor at 52 gives 572 - 52 = 520
    // letters and a size of 521; a read past the record would make the text longer.
    for (const Case c : {Case{DEVICE_INFO_VENDOR, 52}, Case{DEVICE_INFO_MODEL, 84}, Case{DEVICE_INFO_VERSION, 116},
                         Case{DEVICE_INFO_SERIAL_NUMBER, 196}, Case{DEVICE_INFO_USER_DEFINED_NAME, 212}}) {
        const devtest::TextAnswer a = deviceInfo(anyId.c_str(), c.cmd);
        EXPECT_EQ(a.result, GC_ERR_SUCCESS) << c.cmd;
        EXPECT_EQ(a.size, recordEnd - c.offset + 1) << c.cmd;
        EXPECT_EQ(a.text, std::string(recordEnd - c.offset, 'A')) << c.cmd;
    }
    // The display name has no 256-byte limit: 488 letters of model, " (", 376 of serial and ")"
    // come back as 867 characters.
    const devtest::TextAnswer display = deviceInfo(anyId.c_str(), DEVICE_INFO_DISPLAYNAME);
    EXPECT_EQ(display.result, GC_ERR_SUCCESS);
    EXPECT_EQ(display.text, std::string(recordEnd - 84, 'A') + " (" + std::string(recordEnd - 196, 'A') + ")");
    // An identifier that does not hold the whole key finds nothing.
    EXPECT_EQ(deviceInfo(std::string(recordEnd - 197, 'A').c_str(), DEVICE_INFO_MODEL).result, GC_ERR_INVALID_ID);

    // The same record as USB3: its identifier does not fit either.
    hostile.tlayerType = QZ_CAMERA_TLAYER_USB3;
    ASSERT_NO_FATAL_FAILURE(scriptRecords({hostile}));
    ASSERT_NO_FATAL_FAILURE(update());
    size = sizeof id;
    EXPECT_EQ(GENTL(IFGetDeviceID)(tree.iface, 0, id, &size), GC_ERR_ERROR);
    EXPECT_EQ(deviceInfo(anyId.c_str(), DEVICE_INFO_TLTYPE).result, GC_ERR_SUCCESS);
}

TEST_F(InterfaceDevices, OpenedHostileRecordAnswersWithCodes)
{
    CameraDeviceInfo hostile;
    std::memset(&hostile, 'A', sizeof hostile);
    hostile.tlayerType = QZ_CAMERA_TLAYER_GIGE;
    ASSERT_NO_FATAL_FAILURE(scriptRecords({hostile}));
    ASSERT_NO_FATAL_FAILURE(update());
    DEV_HANDLE device = nullptr;
    // Opening needs only the lookup to match, not an identifier that can be built, so this record
    // can be opened although its identifier cannot be read.
    ASSERT_EQ(open(std::string(600, 'A'), device), GC_ERR_SUCCESS);
    char text[1024];
    size_t size = sizeof text;
    // The same vendor text is refused by the device information but delivered in full by the port
    // information, 521 bytes with the NUL. The buffer has room for either, so the refusal is not
    // about its size.
    EXPECT_EQ(GENTL(DevGetInfo)(device, DEVICE_INFO_VENDOR, nullptr, text, &size), GC_ERR_ERROR);
    size = sizeof text;
    EXPECT_EQ(GENTL(GCGetPortInfo)(device, PORT_INFO_VENDOR, nullptr, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, sizeof(CameraDeviceInfo) - 52 + 1);
    EXPECT_EQ(GENTL(DevClose)(device), GC_ERR_SUCCESS);
}

// --- the open-device table ---------------------------------------------------

TEST_F(InterfaceDevices, OpenBeyondTheTableIsUndoneAndTheInterfaceClosesTheRest)
{
    ASSERT_NO_FATAL_FAILURE(update());
    const std::string id = qztest::deviceIdAt(tree.iface, 0);
    // One camera fills the whole table: read-only access allows it to be opened again while it is
    // already open.
    std::vector<DEV_HANDLE> devices(256);
    for (DEV_HANDLE& d : devices)
        ASSERT_EQ(open(id, d, DEVICE_ACCESS_READONLY), GC_ERR_SUCCESS);
    ASSERT_EQ(QZV(QZV_ClearCallLog)(), 0);
    DEV_HANDLE extra = nullptr;
    EXPECT_EQ(open(id, extra, DEVICE_ACCESS_READONLY), GC_ERR_RESOURCE_EXHAUSTED);
    EXPECT_EQ(extra, nullptr);
    // The camera handle of the refused device is released again.
    const std::vector<std::string> handleCalls = {"QZ_CC_CreateHandle", "QZ_CC_OpenDevice", "QZ_CC_CloseDevice",
                                                  "QZ_CC_DestroyHandle"};
    // The full table is noticed only after the camera was opened, so the refused open has to close
    // and destroy what it created, in that order. Entries carry arguments, hence the comparison of
    // their beginnings only.
    const std::vector<std::string> calls = devtest::callsOf(handleCalls);
    ASSERT_EQ(calls.size(), 4u);
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].compare(0, handleCalls[i].size(), handleCalls[i]), 0) << calls[i];

    // A closed device frees an entry for the next open.
    ASSERT_EQ(GENTL(DevClose)(devices[7]), GC_ERR_SUCCESS);
    ASSERT_EQ(open(id, devices[7], DEVICE_ACCESS_READONLY), GC_ERR_SUCCESS);

    // Drops the calls of the refused and the replaced device. The 256 closes and destroys counted
    // next then belong to the interface's close alone.
    ASSERT_EQ(QZV(QZV_ClearCallLog)(), 0);
    ASSERT_EQ(GENTL(IFClose)(tree.iface), GC_ERR_SUCCESS);
    EXPECT_EQ(devtest::countCalls("QZ_CC_CloseDevice"), 256u);
    EXPECT_EQ(devtest::countCalls("QZ_CC_DestroyHandle"), 256u);
    uint32_t n = 0;
    // Handles of devices closed by their interface must be recognized as invalid. The vector holds
    // the new handle at index 7, so the loop covers the devices that were open at the end.
    for (DEV_HANDLE d : devices)
        EXPECT_EQ(GENTL(DevGetNumDataStreams)(d, &n), GC_ERR_INVALID_HANDLE);
}

} // namespace
