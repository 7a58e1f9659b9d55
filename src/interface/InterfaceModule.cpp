/*
 * Keeps the cameras found by the last enumeration and answers the interface-level queries from
 * them. updateDeviceList replaces the records; the ID and info queries then copy one out under
 * tablesLock_ and work on the copy after the lock is released. Consumers name a device by the text
 * composeDeviceId builds, and findRecord finds the record again through the serial part in it. A
 * second table under the same lock holds the devices open in this process; accessStatus consults
 * it before asking the library, and closeSteps empties it when the interface closes.
 */
#include "interface/InterfaceModule.h"

#include <cstring>

#include "camera/CameraLibrary.h"
#include "device/DeviceModule.h"
#include "entry/InfoReply.h"
#include "entry/ProducerState.h"
#include "interface/RecordText.h"
#include "system/ProducerInfo.h"

namespace qz {

using namespace GenTL;

namespace {

// Arguments of the enumeration: GigE cameras only, the library's strategy 2.
constexpr uint32_t kEnumGigEMask = 1;
constexpr uint32_t kEnumStrategy = 2;
// Access mode of the accessibility question.
constexpr uint32_t kAccessibleMode = 1;
constexpr uint64_t kTimestampFrequency = 100000000; // 10 ns ticks

// The record's lookup key: GigE serial number or USB3 identifier part 3;
// null for another transport type.
const char* keyField(const CameraDeviceInfo& record) noexcept
{
    // These are the same fields composeDeviceId puts between the brackets, which is why findRecord
    // can find a key inside an identifier; change both switches together. The pointer reaches into
    // `record` and is valid only as long as it is.
    switch (record.tlayerType) {
    case QZ_CAMERA_TLAYER_GIGE: return record.gigeSerialNumber;
    case QZ_CAMERA_TLAYER_USB3: return record.usb3IdPart3;
    default: return nullptr;
    }
}

// Appends `length` bytes to `out` at `*pos`; the caller has checked the room.
void append(char* out, std::size_t& pos, const char* text, std::size_t length) noexcept
{
    // No terminator is written; callers supply it, by a zeroed buffer or by a store after the last
    // piece.
    std::memcpy(out + pos, text, length);
    pos += length;
}

} // namespace

GC_ERROR composeDeviceId(const CameraDeviceInfo& record, char* id) noexcept
{
    const char* parts[3];
    switch (record.tlayerType) {
    case QZ_CAMERA_TLAYER_GIGE:
        parts[0] = record.gigeVendorName;
        parts[1] = record.gigeModelName;
        parts[2] = record.gigeSerialNumber;
        break;
    case QZ_CAMERA_TLAYER_USB3:
        parts[0] = record.usb3IdPart1;
        parts[1] = record.usb3IdPart2;
        parts[2] = record.usb3IdPart3;
        break;
    default:
        return GC_ERR_ERROR;
    }
    // With lengths 4, 6 and 8 the identifier takes 18 characters of text, 4 of separators and 1
    // terminator, 23 bytes. One that does not fit is refused, not cut, since findRecord could not
    // find a device by a cut serial.
    std::size_t lengths[3];
    for (int i = 0; i < 3; ++i)
        lengths[i] = recordTextLength(record, parts[i]);
    // "p1 p2 (p3)" and its terminator.
    if (lengths[0] + lengths[1] + lengths[2] + 5 > kDeviceIdCapacity)
        return GC_ERR_ERROR;
    std::memset(id, 0, kDeviceIdCapacity);
    std::size_t pos = 0;
    append(id, pos, parts[0], lengths[0]);
    append(id, pos, " ", 1);
    append(id, pos, parts[1], lengths[1]);
    append(id, pos, " (", 2);
    append(id, pos, parts[2], lengths[2]);
    append(id, pos, ")", 1);
    return GC_ERR_SUCCESS;
}

InterfaceModule::InterfaceModule(SystemModule* parent) noexcept
    : parent_(parent), records_{}, registers_(*this), port_(ModuleKind::Interface, registers_)
{
}

GC_ERROR InterfaceModule::getInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                  std::size_t* piSize) noexcept
{
    return getInterfaceInfo(iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR InterfaceModule::updateDeviceList(bool8_t* pbChanged, uint64_t) noexcept
{
    // The library fills a zeroed list; a failed enumeration leaves it empty,
    // so its result needs no check. A missing operation leaves it empty too.
    CameraDeviceList list;
    std::memset(&list, 0, sizeof list);
    (void)cameraLibrary().QZ_CC_EnumDevicesEx2(kEnumGigEMask, &list, static_cast<const char*>(nullptr),
                                                kEnumStrategy);
    // The count comes from the library, so it is capped at kMaxDevices before it serves as a loop
    // bound.
    const uint32_t listed = list.deviceCount < kMaxDevices ? list.deviceCount : static_cast<uint32_t>(kMaxDevices);
    {
        LockGuard guard(tablesLock_);
        uint32_t kept = 0;
        for (uint32_t i = 0; i < listed; ++i) {
            // Null entries are dropped and the rest move up: with three listed and the second
            // null, records 0 and 1 are filled and deviceCount_ becomes 2, so an index below the
            // count always has a record.
            if (list.devices[i] == nullptr)
                continue;
            // A full copy, so the table does not depend on how long the library keeps the records
            // its list points to.
            std::memcpy(&records_[kept], list.devices[i], sizeof(CameraDeviceInfo));
            ++kept;
        }
        deviceCount_ = kept;
    }
    if (pbChanged != nullptr)
        *pbChanged = 1;
    return GC_ERR_SUCCESS;
}

GC_ERROR InterfaceModule::getNumDevices(uint32_t* piNumDevices) noexcept
{
    if (piNumDevices == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    LockGuard guard(tablesLock_);
    *piNumDevices = deviceCount_;
    return GC_ERR_SUCCESS;
}

GC_ERROR InterfaceModule::getDeviceID(uint32_t iIndex, char* sDeviceID, std::size_t* piSize) noexcept
{
    if (piSize == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    CameraDeviceInfo record;
    {
        LockGuard guard(tablesLock_);
        // The index is checked under the same lock as the copy; otherwise an update in between
        // could shrink the list and leave the index past its end.
        if (iIndex >= deviceCount_)
            return GC_ERR_INVALID_INDEX;
        std::memcpy(&record, &records_[iIndex], sizeof record);
    }
    char id[kDeviceIdCapacity];
    const GC_ERROR composed = composeDeviceId(record, id);
    if (composed != GC_ERR_SUCCESS)
        return composed;
    return replyText(InfoValue::text(id), sDeviceID, piSize);
}

GC_ERROR InterfaceModule::getDeviceInfo(const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                        void* pBuffer, std::size_t* piSize) noexcept
{
    if (sDeviceID == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    GC_ERROR result = checkInfoArguments(pBuffer, piSize);
    if (result != GC_ERR_SUCCESS)
        return result;
    CameraDeviceInfo record{};
    result = findRecord(sDeviceID, &record);
    if (result != GC_ERR_SUCCESS)
        return result;

    // The fields are read at the GigE offsets whatever the transport type.
    RecordText field;
    // Room for two fields, each bounded by the size of a record, plus the opening separator, the
    // closing bracket and the terminator: 2 + 1 + 1 = 4 bytes. Like `field`, it is declared
    // outside the switch so that it lasts until replyInfo has used the value.
    char display[2 * sizeof(CameraDeviceInfo) + 4];
    InfoValue value;
    switch (iInfoCmd) {
    case DEVICE_INFO_ID:
        // The caller's own text goes back. It need not equal the composed identifier, since
        // findRecord accepts a text that merely contains the key.
        value = InfoValue::text(sDeviceID);
        break;
    case DEVICE_INFO_VENDOR:
        copyRecordText(record, record.gigeVendorName, field);
        value = InfoValue::text(field.text);
        break;
    case DEVICE_INFO_MODEL:
        copyRecordText(record, record.gigeModelName, field);
        value = InfoValue::text(field.text);
        break;
    case DEVICE_INFO_TLTYPE:
        value = InfoValue::text(kProducerTlType);
        break;
    case DEVICE_INFO_DISPLAYNAME: {
        // "model (serial)", with room for the longest fields a record holds.
        const std::size_t modelLength = recordTextLength(record, record.gigeModelName);
        const std::size_t serialLength = recordTextLength(record, record.gigeSerialNumber);
        std::size_t pos = 0;
        append(display, pos, record.gigeModelName, modelLength);
        append(display, pos, " (", 2);
        append(display, pos, record.gigeSerialNumber, serialLength);
        append(display, pos, ")", 1);
        display[pos] = '\0';
        value = InfoValue::text(display);
        break;
    }
    case DEVICE_INFO_ACCESS_STATUS: {
        // Asked on every query, size queries included.
        int32_t status = 0;
        result = accessStatus(record, status);
        if (result != GC_ERR_SUCCESS)
            return result;
        value = InfoValue::int32(status);
        break;
    }
    case DEVICE_INFO_USER_DEFINED_NAME:
        copyRecordText(record, record.gigeUserDefinedName, field);
        value = InfoValue::text(field.text);
        break;
    case DEVICE_INFO_SERIAL_NUMBER:
        copyRecordText(record, record.gigeSerialNumber, field);
        value = InfoValue::text(field.text);
        break;
    case DEVICE_INFO_VERSION:
        copyRecordText(record, record.gigeDeviceVersion, field);
        value = InfoValue::text(field.text);
        break;
    case DEVICE_INFO_TIMESTAMP_FREQUENCY:
        value = InfoValue::uint64(kTimestampFrequency);
        break;
    default:
        return GC_ERR_NOT_IMPLEMENTED;
    }
    return replyInfo(value, piType, pBuffer, piSize);
}

GC_ERROR InterfaceModule::getParent(TL_HANDLE* phSystem) noexcept
{
    if (phSystem == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    *phSystem = parent_;
    return GC_ERR_SUCCESS;
}

// Walks the records in list order and takes the first whose key occurs anywhere in `sDeviceID`:
// key SN123 is found by "Acme Cam (SN123)" and by "SN123" alone. `record` is written only on
// success, and an empty table gives GC_ERR_INVALID_ID.
GC_ERROR InterfaceModule::findRecord(const char* sDeviceID, CameraDeviceInfo* record) noexcept
{
    if (sDeviceID == nullptr || record == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    RecordText key;
    LockGuard guard(tablesLock_);
    for (uint32_t i = 0; i < deviceCount_; ++i) {
        const CameraDeviceInfo& candidate = records_[i];
        const char* field = keyField(candidate);
        if (field == nullptr)
            return GC_ERR_INVALID_ID;
        copyRecordText(candidate, field, key);
        // An empty key occurs in every identifier.
        if (std::strstr(sDeviceID, key.text) != nullptr) {
            std::memcpy(record, &candidate, sizeof candidate);
            return GC_ERR_SUCCESS;
        }
    }
    return GC_ERR_INVALID_ID;
}

bool InterfaceModule::copyRecord(uint32_t index, CameraDeviceInfo& record) const noexcept
{
    LockGuard guard(tablesLock_);
    // False marks the end of the list, which lets hostInterfaceFor count up until it fails without
    // asking for the number first.
    if (index >= deviceCount_)
        return false;
    std::memcpy(&record, &records_[index], sizeof record);
    return true;
}

// Compares composed identifiers, not positions or pointers, because a later updateDeviceList may
// have moved or dropped the record the device was opened from. `status` is set only when the
// result is true.
bool InterfaceModule::openedHere(const CameraDeviceInfo& record, int32_t& status) const noexcept
{
    char id[kDeviceIdCapacity];
    if (composeDeviceId(record, id) != GC_ERR_SUCCESS)
        return false;
    LockGuard guard(tablesLock_);
    for (const DeviceModule* device : openDevices_) {
        char openId[kDeviceIdCapacity];
        if (device != nullptr && composeDeviceId(device->deviceRecord, openId) == GC_ERR_SUCCESS &&
            std::strcmp(id, openId) == 0) {
            status = device->openedReadOnly ? DEVICE_ACCESS_STATUS_OPEN_READONLY : DEVICE_ACCESS_STATUS_OPEN_READWRITE;
            return true;
        }
    }
    return false;
}

// openedHere has released tablesLock_ by the time the library is called, so a slow accessibility
// check does not block other users of the tables.
GC_ERROR InterfaceModule::accessStatus(const CameraDeviceInfo& record, int32_t& status) const noexcept
{
    // A camera this process holds open: the library would call it busy.
    if (openedHere(record, status))
        return GC_ERR_SUCCESS;
    // Without the operation there is no answer: its -1 would read as
    // "accessible".
    const CameraLibrary& library = cameraLibrary();
    if (!library.resolved_QZ_CC_IsDeviceAccessible())
        return GC_ERR_NOT_AVAILABLE;
    const int accessible = library.QZ_CC_IsDeviceAccessible(&record, kAccessibleMode);
    status = accessible != 0 ? DEVICE_ACCESS_STATUS_READWRITE : DEVICE_ACCESS_STATUS_BUSY;
    return GC_ERR_SUCCESS;
}

// Takes the first free slot, a null entry marking one. False means the table is full and the
// device is not tracked: closeSteps would not close it and openedHere would not see it.
bool InterfaceModule::addOpenDevice(DeviceModule* device) noexcept
{
    LockGuard guard(tablesLock_);
    for (DeviceModule*& entry : openDevices_) {
        if (entry == nullptr) {
            entry = device;
            return true;
        }
    }
    return false;
}

// Frees the slot without moving the others, so closeSteps can walk by index while entries vanish.
// An unknown pointer changes nothing.
void InterfaceModule::removeOpenDevice(DeviceModule* device) noexcept
{
    LockGuard guard(tablesLock_);
    for (DeviceModule*& entry : openDevices_) {
        if (entry == device) {
            entry = nullptr;
            return;
        }
    }
}

void InterfaceModule::closeSteps() noexcept
{
    // The close frame takes the device's slot lock and edits the table
    // itself, so each entry is only copied under the tables lock. No device
    // can be added meanwhile: that needs the interface lock our caller holds.
    for (std::size_t i = 0; i < kMaxDevices; ++i) {
        DeviceModule* device = nullptr;
        {
            LockGuard guard(tablesLock_);
            device = openDevices_[i];
        }
        if (device == nullptr)
            continue;
        (void)devCloseFrame(device);
        // If the close frame left the entry in place, it is cleared here so that the table keeps
        // no pointer to the device; the comparison leaves a slot that has changed alone.
        LockGuard guard(tablesLock_);
        if (openDevices_[i] == device)
            openDevices_[i] = nullptr;
    }
    port_.release();
}

} // namespace qz
