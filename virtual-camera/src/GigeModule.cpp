#include "GigeModule.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QzVirtualCameraControl.h"
#include "Warnings.h"
#include "gige/ModuleApi.h"
#include "qzlock/Mutex.h"
#include "qzlock/ThreadSafety.h"

#ifndef QZV_GIGE_MODULE_BUILT
#define QZV_GIGE_MODULE_BUILT 0
#endif

namespace qzg {

namespace {

constexpr const char* kPackage = "qzproducergev-gige";

// Any object of the camera library's own file serves dladdr as an anchor.
const char kFolderAnchor = 0;

// The folder of the camera library's file, every link resolved; empty when
// unknown. Written while the loader runs the library's constructors, when a
// relative name the loader reports still means what it meant to the loader;
// only read afterwards.
char ownFolder[PATH_MAX];

[[gnu::constructor]] void resolveOwnFolder() noexcept
{
    Dl_info info{};
    char path[PATH_MAX];
    if (dladdr(&kFolderAnchor, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0' ||
        realpath(info.dli_fname, path) == nullptr)
        return;
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return;
    if (slash == path)
        slash[1] = '\0'; // a file in the root folder
    else
        *slash = '\0';
    std::memcpy(ownFolder, path, sizeof ownFolder);
}

// What the environment asks of the GigE backend.
struct Asked {
    bool cameras = false;   // QZ_GIGE_CAMERAS set and not empty
    bool discovery = false; // QZ_GIGE_DISCOVERY=1
    bool any() const { return cameras || discovery; }
};

Asked asked()
{
    Asked a;
    const char* cameras = std::getenv("QZ_GIGE_CAMERAS");
    a.cameras = cameras != nullptr && *cameras != '\0';
    const char* discovery = std::getenv("QZ_GIGE_DISCOVERY");
    if (discovery != nullptr && *discovery != '\0') {
        a.discovery = std::strcmp(discovery, "1") == 0;
        if (!a.discovery && std::strcmp(discovery, "0") != 0 &&
            qzv::firstTime(std::string("QZ_GIGE_DISCOVERY=") + discovery))
            qzv::warnIgnored("QZ_GIGE_DISCOVERY", discovery, "only 1 turns broadcast discovery on (0 or empty: off)",
                             "no broadcast discovery");
    }
    return a;
}

const char* askingVariables(const Asked& a)
{
    if (a.cameras && a.discovery)
        return "QZ_GIGE_CAMERAS and QZ_GIGE_DISCOVERY=1 are";
    return a.cameras ? "QZ_GIGE_CAMERAS is" : "QZ_GIGE_DISCOVERY=1 is";
}

bool complete(const ModuleTable& t)
{
    return t.requested && t.enumerate && t.isGigeRecord && t.createHandle && t.knows && t.destroyHandle &&
           t.isAccessible && t.open && t.close && t.readMemory && t.writeMemory && t.getFrame && t.startGrabbing &&
           t.stopGrabbing && t.invalidateNodes && t.payloadSize && t.reset;
}

struct Link {
    qzlock::Mutex mutex;
    // The module was looked for (or found not built); a failure is told once.
    bool tried GUARDED_BY(mutex) = false;
    // Set once, under `mutex`, to the table of the opened module; read
    // without it by every call.
    std::atomic<const ModuleTable*> table{nullptr};
};

Link& link()
{
    // Never destroyed: calls from threads still running at exit find it.
    static Link* const instance = new Link();
    return *instance;
}

void refuse(const Asked& a, const std::string& path, const std::string& reason)
{
    std::fprintf(stderr,
                 "libQzCameraControl: %s set, but the GigE backend %s could not be loaded: %s; "
                 "the GigE backend is installed by the package %s; serving the virtual cameras only\n",
                 askingVariables(a), path.c_str(), reason.c_str(), kPackage);
}

std::string loaderReason(const char* fallback)
{
    const char* text = dlerror();
    return text != nullptr ? text : fallback;
}

// The module's table, the module opened beside the camera library at the
// first call that asks; null, with one line on standard error for the
// process, when it is not built, missing or refused.
const ModuleTable* openModule(const Asked& a)
{
    Link& l = link();
    if (const ModuleTable* table = l.table.load(std::memory_order_acquire))
        return table;
    qzlock::MutexLock lock(l.mutex);
    if (const ModuleTable* table = l.table.load(std::memory_order_acquire))
        return table;
    if (l.tried)
        return nullptr;
    l.tried = true;
    if (!QZV_GIGE_MODULE_BUILT) {
        std::fprintf(stderr,
                     "libQzCameraControl: %s set, but the GigE backend was not built: aravis-0.8 was not found "
                     "for this build's target; serving the virtual cameras only\n",
                     askingVariables(a));
        return nullptr;
    }
    if (ownFolder[0] == '\0') {
        refuse(a, QZG_MODULE_FILE, "the camera library's own folder is unknown");
        return nullptr;
    }
    // Only the file beside the camera library: never a bare name, which the
    // loader would search for elsewhere.
    const std::string folder(ownFolder);
    const std::string path = folder + (folder.back() == '/' ? "" : "/") + QZG_MODULE_FILE;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        refuse(a, path, loaderReason("unknown loader error"));
        return nullptr;
    }
    dlerror();
    const auto entry = reinterpret_cast<ModuleEntry>(dlsym(handle, QZG_MODULE_ENTRY));
    if (entry == nullptr) {
        refuse(a, path, loaderReason("no entry point " QZG_MODULE_ENTRY));
        dlclose(handle);
        return nullptr;
    }
    const ModuleTable* table = entry(kModuleVersion);
    if (table == nullptr || table->version != kModuleVersion || table->size < sizeof(ModuleTable) ||
        !complete(*table)) {
        char reason[160];
        std::snprintf(reason, sizeof reason, "it does not offer version %u of its table (it has version %u, size %u)",
                      static_cast<unsigned>(kModuleVersion), table ? static_cast<unsigned>(table->version) : 0u,
                      table ? static_cast<unsigned>(table->size) : 0u);
        refuse(a, path, reason);
        dlclose(handle);
        return nullptr;
    }
    // Never closed: its threads (Aravis's stream and heartbeat) may run
    // until the process ends.
    l.table.store(table, std::memory_order_release);
    return table;
}

// The module's table once opened, else null.
const ModuleTable* loaded()
{
    return link().table.load(std::memory_order_acquire);
}

} // namespace

Availability availability()
{
    const Asked a = asked();
    if (!a.any())
        return Availability::NotAsked;
    const ModuleTable* table = openModule(a);
    if (table == nullptr)
        return QZV_GIGE_MODULE_BUILT ? Availability::NotLoaded : Availability::NotBuilt;
    return table->requested() != 0 ? Availability::Serving : Availability::NoUsableAddress;
}

std::vector<CameraDeviceInfo> enumerate(const char* manufacturer)
{
    const Asked a = asked();
    if (!a.any())
        return {};
    const ModuleTable* table = openModule(a);
    if (table == nullptr)
        return {};
    std::vector<CameraDeviceInfo> records(QZ_CAMERA_MAX_DEVICES);
    uint32_t count = 0;
    if (table->enumerate(manufacturer, records.data(), static_cast<uint32_t>(records.size()), &count) != 0)
        return {};
    records.resize(std::min<size_t>(count, records.size()));
    return records;
}

bool isGigeRecord(const CameraDeviceInfo& info)
{
    const ModuleTable* table = loaded();
    return table != nullptr && table->isGigeRecord(&info) != 0;
}

int createHandle(HandleId id, const CameraDeviceInfo& info)
{
    const ModuleTable* table = loaded();
    return table != nullptr ? table->createHandle(id, &info) : QZV_ERR_SUPPORT;
}

bool knows(HandleId id)
{
    const ModuleTable* table = loaded();
    return table != nullptr && table->knows(id) != 0;
}

int destroyHandle(HandleId id)
{
    const ModuleTable* table = loaded();
    return table != nullptr ? table->destroyHandle(id) : QZV_ERR_HANDLE;
}

int isAccessible(const CameraDeviceInfo& info, uint32_t accessMode)
{
    const ModuleTable* table = loaded();
    return table != nullptr ? table->isAccessible(&info, accessMode) : 0;
}

int open(HandleId id, uint32_t accessMode)
{
    const ModuleTable* table = loaded();
    return table != nullptr ? table->open(id, accessMode) : QZV_ERR_HANDLE;
}

int close(HandleId id)
{
    const ModuleTable* table = loaded();
    return table != nullptr ? table->close(id) : QZV_ERR_HANDLE;
}

int readMemory(HandleId id, uint64_t address, void* destination, uint64_t length)
{
    const ModuleTable* table = loaded();
    return table != nullptr ? table->readMemory(id, address, destination, length) : QZV_ERR_HANDLE;
}

int writeMemory(HandleId id, uint64_t address, const void* source, uint64_t length)
{
    const ModuleTable* table = loaded();
    return table != nullptr ? table->writeMemory(id, address, source, length) : QZV_ERR_HANDLE;
}

int getFrame(HandleId id, void* data, uint32_t dataSize, CameraFrameInfo* info, uint32_t timeoutMs)
{
    const ModuleTable* table = loaded();
    return table != nullptr ? table->getFrame(id, data, dataSize, info, timeoutMs) : QZV_ERR_HANDLE;
}

int startGrabbing(HandleId id)
{
    const ModuleTable* table = loaded();
    return table != nullptr ? table->startGrabbing(id) : QZV_ERR_HANDLE;
}

int stopGrabbing(HandleId id)
{
    const ModuleTable* table = loaded();
    return table != nullptr ? table->stopGrabbing(id) : QZV_ERR_HANDLE;
}

int invalidateNodes(HandleId id)
{
    const ModuleTable* table = loaded();
    return table != nullptr ? table->invalidateNodes(id) : QZV_ERR_HANDLE;
}

int payloadSize(HandleId id, uint32_t& value)
{
    const ModuleTable* table = loaded();
    return table != nullptr ? table->payloadSize(id, &value) : QZV_ERR_HANDLE;
}

void reset()
{
    if (const ModuleTable* table = loaded())
        table->reset();
}

} // namespace qzg
