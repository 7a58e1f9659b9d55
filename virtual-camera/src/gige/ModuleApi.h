// The one entry point of libQzGigeBackend.so, the camera library's GigE
// backend on Aravis, and the table of functions it hands out. The camera
// library opens the module only when GigE cameras are asked for (see
// GigeModule.h) and checks the table's version and size before any use.
//
// Every function returns instead of throwing. Per-handle functions answer
// QZV_ERR_HANDLE for a handle the module did not make, so that callers can
// try it after the virtual cameras.
#pragma once

#include <cstdint>

#include "qzcamera/CameraRecords.h"

// The file name, looked for in the camera library's own folder only.
#define QZG_MODULE_FILE "libQzGigeBackend.so"
// The exported entry point, of type QzgModuleEntry.
#define QZG_MODULE_ENTRY "QzGigeBackendModule"

namespace qzg {

using HandleId = uintptr_t;

// Raised whenever a function is added, removed or changes its meaning.
constexpr uint32_t kModuleVersion = 1;

struct ModuleTable {
    uint32_t version; // kModuleVersion of the module's build
    uint32_t size;    // sizeof(ModuleTable) of the module's build

    // 1 when the environment names GigE cameras to look for: QZ_GIGE_DISCOVERY=1
    // or at least one usable address in QZ_GIGE_CAMERAS. Bad entries are named
    // on standard error, once per process each.
    int (*requested)() noexcept;
    // Writes the records of the GigE cameras present now (filtered by vendor
    // name when `manufacturer` is neither null nor empty), at most `capacity`,
    // and their number to `count`. 0 or a QZV_ERR_ code.
    int (*enumerate)(const char* manufacturer, CameraDeviceInfo* records, uint32_t capacity,
                     uint32_t* count) noexcept;
    // 1 for a record this module produced.
    int (*isGigeRecord)(const CameraDeviceInfo* info) noexcept;
    int (*createHandle)(HandleId id, const CameraDeviceInfo* info) noexcept;
    // 1 for a handle this module made and has not destroyed.
    int (*knows)(HandleId id) noexcept;
    int (*destroyHandle)(HandleId id) noexcept;
    int (*isAccessible)(const CameraDeviceInfo* info, uint32_t accessMode) noexcept;
    int (*open)(HandleId id, uint32_t accessMode) noexcept;
    int (*close)(HandleId id) noexcept;
    int (*readMemory)(HandleId id, uint64_t address, void* destination, uint64_t length) noexcept;
    int (*writeMemory)(HandleId id, uint64_t address, const void* source, uint64_t length) noexcept;
    int (*getFrame)(HandleId id, void* data, uint32_t dataSize, CameraFrameInfo* info, uint32_t timeoutMs) noexcept;
    int (*startGrabbing)(HandleId id) noexcept;
    int (*stopGrabbing)(HandleId id) noexcept;
    int (*invalidateNodes)(HandleId id) noexcept;
    int (*payloadSize)(HandleId id, uint32_t* value) noexcept;
    // Closes every GigE handle and forgets it.
    void (*reset)() noexcept;
};

// The module's table when it implements `version`, else null.
using ModuleEntry = const ModuleTable* (*)(uint32_t version);

} // namespace qzg

extern "C" const qzg::ModuleTable* QzGigeBackendModule(uint32_t version);
