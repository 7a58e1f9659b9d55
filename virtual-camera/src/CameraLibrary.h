// Process-wide state of the camera library: the virtual cameras, the handles
// given out, enumeration results, scripted failures and the call log.
//
// Lock order: the library mutex before any camera's mutex; the log has its
// own mutex and is taken alone.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "VirtualCamera.h"
#include "qzcamera/CameraRecords.h"

namespace qzv {

class CameraLibrary {
public:
    // Created on first use and never destroyed, so that calls from threads
    // still running at process exit find it intact.
    static CameraLibrary& instance();

    // Appends one line to the call log.
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // True when the operation is scripted to fail now; `result` is its answer.
    bool scripted(const char* operation, int& result);

    int enumerate(uint32_t tlayerMask, CameraDeviceList* list, const char* manufacturer);
    int createHandle(void** handle, const CameraDeviceInfo* info);
    int destroyHandle(void* handle);
    int isAccessible(const CameraDeviceInfo* info, uint32_t accessMode);

    // The camera behind a handle, or null for an unknown handle.
    std::shared_ptr<VirtualCamera> camera(void* handle, HandleId& id);
    // The camera with this index, or null.
    std::shared_ptr<VirtualCamera> cameraAt(uint32_t index);

    void reset();
    void applyConfiguredFailures();
    uint32_t cameraCount();
    int setEnumRecords(const void* records, uint32_t recordCount, uint32_t reportedCount);
    void clearEnumRecords();
    int failOperation(const char* operation, int result, int times);
    size_t callLog(char* buffer, size_t size);
    void clearCallLog();

private:
    CameraLibrary();
    void buildCameras();
    std::shared_ptr<VirtualCamera> resolve(const CameraDeviceInfo& info);
    void retire(std::vector<CameraDeviceInfo> records);

    struct Script {
        int result;
        int remaining; // -1: always
    };

    std::mutex mutex_;
    std::vector<std::shared_ptr<VirtualCamera>> cameras_;
    std::unordered_map<HandleId, std::shared_ptr<VirtualCamera>> handles_;
    HandleId nextHandle_ = 1;
    std::map<std::string, Script> scripts_;
    bool enumScripted_ = false;
    std::vector<CameraDeviceInfo> scriptedRecords_;
    uint32_t reportedCount_ = 0;
    // Records handed out by recent enumerations; the oldest are released
    // once enough newer ones exist, so a caller still copying a previous
    // result never reads freed memory.
    std::deque<std::vector<CameraDeviceInfo>> handedOut_;

    std::mutex logMutex_;
    std::deque<std::string> log_;
};

} // namespace qzv
