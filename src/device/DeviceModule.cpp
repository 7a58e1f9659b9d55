#include "device/DeviceModule.h"

#include <cstring>

#include "camera/CameraLibrary.h"
#include "entry/InfoReply.h"
#include "entry/ProducerState.h"
#include "interface/InterfaceModule.h"

namespace qz {

using namespace GenTL;

namespace {

constexpr const char* kStreamId = "Stream0";

// The library's access mode for the consumer's open flags; 0 for flags that
// are refused.
uint32_t accessModeOf(DEVICE_ACCESS_FLAGS flags) noexcept
{
    switch (flags) {
    case DEVICE_ACCESS_READONLY: return QZ_CAMERA_ACCESS_READONLY;
    case DEVICE_ACCESS_CONTROL: return QZ_CAMERA_ACCESS_CONTROL;
    case DEVICE_ACCESS_EXCLUSIVE: return QZ_CAMERA_ACCESS_EXCLUSIVE;
    default: return 0;
    }
}

} // namespace

void DeviceModule::attach(InterfaceModule* parent) noexcept
{
    cameraHandle = nullptr;
    dataStream.store(nullptr);
    std::memset(&deviceRecord, 0, sizeof deviceRecord);
    remotePort = nullptr;
    parentInterface = parent;
    streamSelector = 0;
    LockGuard guard(urlLock);
    std::memset(urlText, 0, sizeof urlText);
    std::memset(urlFileName, 0, sizeof urlFileName);
    std::memset(descriptionEntry, 0, sizeof descriptionEntry);
    urlBuilt = 0;
}

GC_ERROR DeviceModule::openCamera(const CameraDeviceInfo& record, DEVICE_ACCESS_FLAGS iOpenFlags) noexcept
{
    const uint32_t mode = accessModeOf(iOpenFlags);
    if (mode == 0)
        return GC_ERR_INVALID_PARAMETER;
    const CameraLibrary& library = cameraLibrary();
    void* handle = nullptr;
    // A missing operation answers -1 and so fails like a refusal.
    if (library.QZ_CC_CreateHandle(&handle, &record) != 0)
        return GC_ERR_RESOURCE_EXHAUSTED;
    if (library.QZ_CC_OpenDevice(handle, mode, static_cast<uint16_t>(0)) != 0) {
        (void)library.QZ_CC_DestroyHandle(handle);
        return GC_ERR_ACCESS_DENIED;
    }
    cameraHandle = handle;
    std::memcpy(&deviceRecord, &record, sizeof deviceRecord);
    openedReadOnly = iOpenFlags == DEVICE_ACCESS_READONLY;
    // A failed build is tried again by the first URL query.
    (void)buildDescriptionUrl();
    return GC_ERR_SUCCESS;
}

void DeviceModule::closeSteps() noexcept
{
    // The stream's close ends every use of the camera handle before the
    // handle goes; a stream closed meanwhile has cleared the link itself.
    if (DataStreamModule* stream = dataStream.load()) {
        (void)closeDeviceStream(*this, stream);
        dataStream.compare_exchange_strong(stream, nullptr);
    }
    if (cameraHandle != nullptr) {
        const CameraLibrary& library = cameraLibrary();
        (void)library.QZ_CC_CloseDevice(cameraHandle);
        (void)library.QZ_CC_DestroyHandle(cameraHandle);
        cameraHandle = nullptr;
    }
    parentInterface = nullptr;
}

GC_ERROR DeviceModule::getInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                               std::size_t* piSize) noexcept
{
    // Answered from the interface's latest enumeration, found again by the
    // identifier of the record the camera was opened with.
    char id[kDeviceIdCapacity];
    const GC_ERROR composed = composeDeviceId(deviceRecord, id);
    if (composed != GC_ERR_SUCCESS)
        return composed;
    if (parentInterface == nullptr)
        return GC_ERR_INVALID_HANDLE;
    return parentInterface->getDeviceInfo(id, iInfoCmd, piType, pBuffer, piSize);
}

bool DeviceModule::currentRecord(CameraDeviceInfo& record) noexcept
{
    char id[kDeviceIdCapacity];
    return parentInterface != nullptr && composeDeviceId(deviceRecord, id) == GC_ERR_SUCCESS &&
           parentInterface->findRecord(id, &record) == GC_ERR_SUCCESS;
}

GC_ERROR DeviceModule::getNumDataStreams(uint32_t* piNumDataStreams) noexcept
{
    if (piNumDataStreams == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    *piNumDataStreams = 1;
    return GC_ERR_SUCCESS;
}

GC_ERROR DeviceModule::getDataStreamID(uint32_t iIndex, char* sDataStreamID, std::size_t* piSize) noexcept
{
    if (piSize == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    if (iIndex != 0)
        return GC_ERR_INVALID_INDEX;
    return replyText(InfoValue::text(kStreamId), sDataStreamID, piSize);
}

GC_ERROR DeviceModule::getParentIF(IF_HANDLE* phIface) noexcept
{
    if (phIface == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    *phIface = parentInterface;
    return GC_ERR_SUCCESS;
}

} // namespace qz
