// libQzGigeBackend.so, the camera library's GigE backend: the registry of
// GigE handles, the environment that asks for cameras, and enumeration (the
// listed addresses and, when enabled, Aravis's broadcast discovery, each
// camera identified by a unicast discovery request), behind the one entry
// point of ModuleApi.h.
#include <arv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "GigeCamera.h"
#include "Gvcp.h"
#include "ModuleApi.h"
#include "QzVirtualCameraControl.h"
#include "Warnings.h"
#include "qzlock/Mutex.h"
#include "qzlock/ThreadSafety.h"

namespace qzg {

namespace {

constexpr size_t kMaxListedCameras = 64;
// Also quoted in the text of warnUnanswered(), which therefore follows a change made here.
constexpr int kIdentifyTimeoutMs = 300;
constexpr int kPrivilegeTimeoutMs = 300;

// Library-owned bytes of a GigE record (offset 36 onwards, reserved for the
// library): a tag, the camera's address and the local address facing it.
constexpr uint8_t kTag[4] = {'Q', 'Z', 'G', 'E'};
// Made of byte arrays only, so it has no padding and no alignment needs: 12 bytes that memcpy
// moves to and from a record.
struct RecordTail {
    uint8_t tag[4];
    uint8_t camera[4];
    uint8_t local[4];
};
// enumerate() copies the whole tail into reserved36 and recordAddresses() copies it back; a larger
// tail would run past the field.
static_assert(sizeof(RecordTail) <= sizeof(CameraDeviceInfo::reserved36));

// Stores the most significant byte first whatever the host's byte order: 0x01020304 becomes the
// bytes 1, 2, 3, 4.
void putAddress(uint8_t* p, Ipv4 a)
{
    p[0] = static_cast<uint8_t>(a >> 24);
    p[1] = static_cast<uint8_t>(a >> 16);
    p[2] = static_cast<uint8_t>(a >> 8);
    p[3] = static_cast<uint8_t>(a);
}

Ipv4 getAddress(const uint8_t* p)
{
    // Each byte is widened before its shift: left as a promoted signed int, a first byte of 128 or
    // more would be shifted into the sign bit.
    return static_cast<Ipv4>(p[0]) << 24 | static_cast<Ipv4>(p[1]) << 16 | static_cast<Ipv4>(p[2]) << 8 | p[3];
}

// Copies text into a record field, truncated so that a NUL ends it inside
// the field.
void copyText(char* field, size_t room, const std::string& text)
{
    // A 40-character text in a 32-byte field keeps 31 characters and one NUL. The room must be at
    // least 1, since 0 would wrap round to a huge size.
    const size_t n = std::min(text.size(), room - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, room - n);
}

// QZ_GIGE_CAMERAS: comma-separated dotted-quad IPv4 addresses, repeats
// dropped. An entry that is not such an address, or one past the first
// kMaxListedCameras addresses, is skipped and named on standard error, once
// per process for each entry of each value of the variable.
std::vector<Ipv4> listedAddresses()
{
    std::vector<Ipv4> addresses;
    const char* text = std::getenv("QZ_GIGE_CAMERAS");
    if (text == nullptr || *text == '\0')
        return addresses;
    const std::string all(text, strnlen(text, 4096));
    constexpr const char* kSetting = "QZ_GIGE_CAMERAS entry";
    constexpr const char* kInstead = "the other entries still apply";
    size_t start = 0;
    // The test is <= so that a comma at the end still yields its empty entry: for "a," the size is
    // 2, the first pass leaves start at 2, and a second pass reads an empty entry and moves start
    // to 3.
    for (size_t index = 0; start <= all.size(); ++index) {
        const size_t end = std::min(all.find(',', start), all.size());
        const std::string entry = all.substr(start, end - start);
        start = end + 1;
        const auto address = parseIpv4(entry);
        // Tests that parsing succeeded before using the address. A repeat is dropped without a
        // warning, even once the list is full.
        const bool repeat = address && std::find(addresses.begin(), addresses.end(), *address) != addresses.end();
        std::string why;
        if (entry.empty())
            why = "empty (two commas in a row, or one at an end)";
        else if (!address)
            why = "not an IPv4 address (four decimal numbers 0 to 255 with dots)";
        else if (!repeat && addresses.size() >= kMaxListedCameras)
            why = "more than " + std::to_string(kMaxListedCameras) + " addresses are listed";
        if (!why.empty()) {
            // The value comes from a C string and so holds no NUL, which makes the NUL a clear
            // border between it and the index. The index counts every entry, so two equal bad
            // entries are each named, and a changed value is reported afresh.
            if (qzv::firstTime("QZ_GIGE_CAMERAS=" + all + '\0' + std::to_string(index)))
                qzv::warnIgnored(kSetting, entry, why, kInstead);
        } else if (!repeat) {
            addresses.push_back(*address);
        }
    }
    return addresses;
}

// Names, once per process each, the listed addresses at which no camera
// answered the discovery request.
void warnUnanswered(const std::vector<Ipv4>& listed, const std::vector<Identity>& answered)
{
    for (const Ipv4 address : listed) {
        const bool answer = std::any_of(answered.begin(), answered.end(),
                                        [&](const Identity& id) { return id.address == address; });
        // The order matters: firstTime() records the address as warned about, so it is asked only
        // when there was no answer. A camera that answers now and vanishes later still gets its
        // one warning.
        if (answer || !qzv::firstTime("unanswered " + formatIpv4(address)))
            continue;
        qzv::warn("QZ_GIGE_CAMERAS entry", formatIpv4(address), "not listed",
                  "no GigE Vision camera answered there within " + std::to_string(kIdentifyTimeoutMs) + " ms",
                  "asked again at every device-list update");
    }
}

// Only the exact text "1" turns discovery on; an unset variable, "0" or "true" leaves it off.
bool discoveryEnabled()
{
    const char* text = std::getenv("QZ_GIGE_DISCOVERY");
    return text != nullptr && std::strcmp(text, "1") == 0;
}

// Addresses of the GigE Vision cameras that answer a broadcast discovery on
// any interface.
std::vector<Ipv4> discoveredAddresses()
{
    std::vector<Ipv4> addresses;
    ArvInterface* gv = arv_gv_interface_get_instance();
    if (gv == nullptr)
        return addresses;
    // Refreshes the list that the calls below read by index. The caller must hold enumerateMutex
    // from here to the end of the loop, or another update could change the list in between;
    // enumerate() takes it before calling.
    arv_interface_update_device_list(gv);
    const unsigned count = arv_interface_get_n_devices(gv);
    for (unsigned i = 0; i < count && addresses.size() < QZ_CAMERA_MAX_DEVICES; ++i) {
        const char* text = arv_interface_get_device_address(gv, i);
        if (text == nullptr)
            continue;
        // An address that does not parse as IPv4 is passed over without a warning, as it was not
        // the user's entry.
        const auto address = parseIpv4(text);
        if (address)
            addresses.push_back(*address);
    }
    return addresses;
}

// State shared by all the module's operations. enumerate() takes enumerateMutex first and then,
// through noteIdentified(), mutex; code that holds mutex must not take enumerateMutex, or the two
// could deadlock. With two locks, handle lookups go on while an enumeration waits for the network.
struct Registry {
    // Serialises enumeration (Aravis's interface object is not thread-safe).
    qzlock::Mutex enumerateMutex;
    qzlock::Mutex mutex;
    // Shared ownership lets a call in progress outlive the removal of its handle.
    std::unordered_map<HandleId, std::shared_ptr<GigeCamera>> handles GUARDED_BY(mutex);
    // Every camera enumeration has answered for, with the local address it
    // answered on. Only these are ever contacted from a record: a record is
    // caller memory and its addresses could name any host.
    std::vector<std::pair<Ipv4, Ipv4>> identified GUARDED_BY(mutex);
};

Registry& registry()
{
    // Never destroyed: calls from threads still running at exit find it.
    static Registry* const instance = new Registry();
    return *instance;
}

// Returns a reference of the caller's own, so the lock covers the lookup alone and the camera
// stays valid even if the handle is destroyed right afterwards.
std::shared_ptr<GigeCamera> cameraFor(HandleId id)
{
    Registry& r = registry();
    qzlock::MutexLock lock(r.mutex);
    const auto it = r.handles.find(id);
    return it != r.handles.end() ? it->second : nullptr;
}

// Runs the body with the registry unlocked, so a long frame wait on one handle does not hold up
// the others. For an unknown handle the body is not run.
template <typename Body>
int withCamera(HandleId id, Body&& body)
{
    const auto camera = cameraFor(id);
    return camera ? body(*camera) : QZV_ERR_HANDLE;
}

// Decodes a record by its layer type and tag alone and says nothing about whether the addresses
// were identified; identifiedAddresses() adds that check. The outputs are untouched when it
// returns false.
bool recordAddresses(const CameraDeviceInfo& info, Ipv4& camera, Ipv4& local)
{
    if (info.tlayerType != QZ_CAMERA_TLAYER_GIGE)
        return false;
    RecordTail tail;
    std::memcpy(&tail, info.reserved36, sizeof tail);
    if (std::memcmp(tail.tag, kTag, sizeof kTag) != 0)
        return false;
    camera = getAddress(tail.camera);
    local = getAddress(tail.local);
    return true;
}

// Stores each pair once, however often enumeration repeats. Entries are not removed, not even by
// reset(), so a record from an earlier enumeration can still make a handle.
void noteIdentified(Ipv4 camera, Ipv4 local)
{
    Registry& r = registry();
    qzlock::MutexLock lock(r.mutex);
    const std::pair<Ipv4, Ipv4> entry{camera, local};
    if (std::find(r.identified.begin(), r.identified.end(), entry) == r.identified.end())
        r.identified.push_back(entry);
}

// The record's addresses, when they name a camera enumeration identified.
bool identifiedAddresses(const CameraDeviceInfo& info, Ipv4& camera, Ipv4& local)
{
    if (!recordAddresses(info, camera, local))
        return false;
    Registry& r = registry();
    qzlock::MutexLock lock(r.mutex);
    const std::pair<Ipv4, Ipv4> entry{camera, local};
    // Both addresses must match one entry together; a known camera paired with another local
    // address is refused. The outputs are already filled in by then, so callers may use them only
    // on true.
    return std::find(r.identified.begin(), r.identified.end(), entry) != r.identified.end();
}

// ---- The module's operations, handed out through kTable below ----------------

bool requested() { return discoveryEnabled() || !listedAddresses().empty(); }

// Gathers candidate addresses, asks each for its identity, and turns the answers that pass the
// vendor filter into records that createHandle() accepts later.
std::vector<CameraDeviceInfo> enumerate(const char* manufacturer)
{
    std::vector<CameraDeviceInfo> records;
    const std::vector<Ipv4> listed = listedAddresses();
    std::vector<Ipv4> addresses = listed;
    const bool discovery = discoveryEnabled();
    // With nothing asked for, it returns before the lock is taken and before Aravis is touched.
    if (addresses.empty() && !discovery)
        return records;
    // Held until the function returns, the wait for answers included, so concurrent enumerations
    // run one after another.
    qzlock::MutexLock lock(registry().enumerateMutex);
    if (discovery) {
        for (const Ipv4 address : discoveredAddresses()) {
            // Keeps listed addresses first and asks a camera that is both listed and discovered
            // only once.
            if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
                addresses.push_back(address);
        }
    }
    const std::vector<Identity> answered = identify(addresses, kIdentifyTimeoutMs);
    // Done before the vendor filter, so a camera that answered but is filtered out is not reported
    // as silent. Only listed addresses are passed, not discovered ones.
    warnUnanswered(listed, answered);
    for (const Identity& id : answered) {
        // Compares the full vendor name, case included, before copyText() may shorten it for the
        // record.
        if (manufacturer != nullptr && *manufacturer != '\0' && id.vendor != manufacturer)
            continue;
        const auto local = localAddressFor(id.address);
        // Without a local address the record could not open a session, so the camera is left out.
        if (!local)
            continue;
        // Must come before the record reaches the caller: createHandle() and isAccessible() refuse
        // a pair that is not noted.
        noteIdentified(id.address, *local);
        CameraDeviceInfo info;
        // Clears unset fields and the bytes behind the user-defined name, which is copied below
        // without a terminator of its own.
        std::memset(&info, 0, sizeof info);
        info.tlayerType = QZ_CAMERA_TLAYER_GIGE;
        RecordTail tail{};
        std::memcpy(tail.tag, kTag, sizeof kTag);
        putAddress(tail.camera, id.address);
        putAddress(tail.local, *local);
        std::memcpy(info.reserved36, &tail, sizeof tail);
        info.macAddressHigh = id.macHigh;
        info.macAddressLow = id.macLow;
        info.gigeCurrentIp = id.address;
        info.gigeSubnetMask = id.subnetMask;
        info.gigeDefaultGateway = id.gateway;
        copyText(info.gigeVendorName, sizeof info.gigeVendorName, id.vendor);
        copyText(info.gigeModelName, sizeof info.gigeModelName, id.model);
        copyText(info.gigeDeviceVersion, sizeof info.gigeDeviceVersion, id.version);
        copyText(info.gigeSerialNumber, sizeof info.gigeSerialNumber, id.serial);
        // The user-defined name may fill its 16 bytes: the reserved byte
        // after it stays 0 and ends it.
        std::memcpy(info.gigeUserDefinedName, id.userName.data(),
                    std::min(id.userName.size(), sizeof info.gigeUserDefinedName));
        records.push_back(info);
    }
    return records;
}

// True does not promise a usable record: one whose addresses this process has not identified
// passes here and still fails in createHandle().
bool isGigeRecord(const CameraDeviceInfo& info)
{
    Ipv4 camera = 0, local = 0;
    return recordAddresses(info, camera, local);
}

int createHandle(HandleId id, const CameraDeviceInfo& info)
{
    Ipv4 camera = 0, local = 0;
    if (!identifiedAddresses(info, camera, local))
        return QZV_ERR_PARAMETER;
    // Only stores the addresses; the camera is first connected to in open().
    auto session = std::make_shared<GigeCamera>(camera, local);
    Registry& r = registry();
    qzlock::MutexLock lock(r.mutex);
    // The caller chooses the id. Assigning to one already present would drop the registry's
    // reference to the earlier camera.
    r.handles[id] = std::move(session);
    return 0;
}

bool knows(HandleId id)
{
    return cameraFor(id) != nullptr;
}

int destroyHandle(HandleId id)
{
    std::shared_ptr<GigeCamera> camera;
    {
        Registry& r = registry();
        qzlock::MutexLock lock(r.mutex);
        const auto it = r.handles.find(id);
        if (it == r.handles.end())
            return QZV_ERR_HANDLE;
        // Takes over the registry's reference, so erasing the entry does not run the camera's
        // destructor under the lock.
        camera = std::move(it->second);
        r.handles.erase(it);
    }
    // Closed outside the registry lock; requests still running on it keep
    // the object alive until they return.
    camera->close();
    // The result of close() is not passed on: it is an order error for a camera that was never
    // opened, and destroying such a handle still succeeds.
    return 0;
}

// Asks the camera itself, so it may take up to kPrivilegeTimeoutMs. The answer holds for that
// moment only; open() checks the privilege again for the control modes.
int isAccessible(const CameraDeviceInfo& info, uint32_t accessMode)
{
    Ipv4 camera = 0, local = 0;
    if (!identifiedAddresses(info, camera, local))
        return 0;
    const Privilege privilege = readPrivilege(camera, kPrivilegeTimeoutMs);
    switch (accessMode) {
    case QZ_CAMERA_ACCESS_READONLY:
        // Reading needs just a known state, held or free, while both control modes below need the
        // privilege to be free.
        return privilege.state == Privilege::State::Free || privilege.state == Privilege::State::Held ? 1 : 0;
    case QZ_CAMERA_ACCESS_CONTROL:
    case QZ_CAMERA_ACCESS_EXCLUSIVE:
        return privilege.state == Privilege::State::Free ? 1 : 0;
    default:
        return 0;
    }
}

int open(HandleId id, uint32_t accessMode)
{
    return withCamera(id, [&](GigeCamera& c) { return c.open(accessMode); });
}

int close(HandleId id)
{
    return withCamera(id, [](GigeCamera& c) { return c.close(); });
}

int readMemory(HandleId id, uint64_t address, void* destination, uint64_t length)
{
    return withCamera(id, [&](GigeCamera& c) { return c.readMemory(address, destination, length); });
}

int writeMemory(HandleId id, uint64_t address, const void* source, uint64_t length)
{
    return withCamera(id, [&](GigeCamera& c) { return c.writeMemory(address, source, length); });
}

// May block for the whole timeout. Since no registry lock is held, stopGrabbing(), close() and
// destroyHandle() can run meanwhile and wake it.
int getFrame(HandleId id, void* data, uint32_t dataSize, CameraFrameInfo* info, uint32_t timeoutMs)
{
    return withCamera(id, [&](GigeCamera& c) { return c.getFrame(data, dataSize, info, timeoutMs); });
}

int startGrabbing(HandleId id)
{
    return withCamera(id, [](GigeCamera& c) { return c.startGrabbing(); });
}

int stopGrabbing(HandleId id)
{
    return withCamera(id, [](GigeCamera& c) { return c.stopGrabbing(); });
}

// Tells only whether the camera is open; GigeCamera has no cached values to drop.
int invalidateNodes(HandleId id)
{
    return withCamera(id, [](GigeCamera& c) { return c.invalidateNodes(); });
}

// The value is written on success only.
int payloadSize(HandleId id, uint32_t& value)
{
    return withCamera(id, [&](GigeCamera& c) { return c.payloadSize(value); });
}

void reset()
{
    std::unordered_map<HandleId, std::shared_ptr<GigeCamera>> handles;
    {
        Registry& r = registry();
        qzlock::MutexLock lock(r.mutex);
        // Emptying the map in one step makes every handle unknown to later calls at once; the
        // cameras are then closed without the lock, as stopping a stream talks to the device.
        handles.swap(r.handles);
    }
    for (auto& [id, camera] : handles)
        camera->close();
}

// ---- The entry point -------------------------------------------------------------

// Runs `body`, turning any exception into `onException`: nothing thrown
// leaves the module.
template <typename T, typename Body>
T guarded(T onException, Body&& body) noexcept
{
    // Failed allocations, for example, end here: yes-or-no entries then answer 0 and the others
    // QZV_ERR_INTERNAL.
    try {
        return body();
    } catch (...) {
        return onException;
    }
}

// The entries are matched to ModuleTable by position, so their order must follow its declaration.
// Each one checks the pointers it must dereference itself and leaves the rest to the function it
// calls.
constexpr ModuleTable kTable = {
    kModuleVersion,
    sizeof(ModuleTable),
    []() noexcept { return guarded(0, [] { return requested() ? 1 : 0; }); },
    [](const char* manufacturer, CameraDeviceInfo* records, uint32_t capacity, uint32_t* count) noexcept {
        return guarded<int>(QZV_ERR_INTERNAL, [&] {
            if (records == nullptr || count == nullptr)
                return QZV_ERR_PARAMETER;
            const std::vector<CameraDeviceInfo> found = enumerate(manufacturer);
            // With 5 cameras found and a capacity of 2, two records are copied and the count is 2;
            // the caller is not told of the other three. On an error the count is not written.
            const size_t n = std::min<size_t>(found.size(), capacity);
            std::copy_n(found.begin(), n, records);
            *count = static_cast<uint32_t>(n);
            return 0;
        });
    },
    [](const CameraDeviceInfo* info) noexcept {
        return guarded(0, [&] { return info != nullptr && isGigeRecord(*info) ? 1 : 0; });
    },
    [](HandleId id, const CameraDeviceInfo* info) noexcept {
        return guarded<int>(QZV_ERR_INTERNAL,
                            [&] { return info != nullptr ? createHandle(id, *info) : QZV_ERR_PARAMETER; });
    },
    [](HandleId id) noexcept { return guarded(0, [&] { return knows(id) ? 1 : 0; }); },
    [](HandleId id) noexcept { return guarded<int>(QZV_ERR_INTERNAL, [&] { return destroyHandle(id); }); },
    [](const CameraDeviceInfo* info, uint32_t accessMode) noexcept {
        return guarded(0, [&] { return info != nullptr ? isAccessible(*info, accessMode) : 0; });
    },
    [](HandleId id, uint32_t accessMode) noexcept {
        return guarded<int>(QZV_ERR_INTERNAL, [&] { return open(id, accessMode); });
    },
    [](HandleId id) noexcept { return guarded<int>(QZV_ERR_INTERNAL, [&] { return close(id); }); },
    [](HandleId id, uint64_t address, void* destination, uint64_t length) noexcept {
        return guarded<int>(QZV_ERR_INTERNAL, [&] { return readMemory(id, address, destination, length); });
    },
    [](HandleId id, uint64_t address, const void* source, uint64_t length) noexcept {
        return guarded<int>(QZV_ERR_INTERNAL, [&] { return writeMemory(id, address, source, length); });
    },
    [](HandleId id, void* data, uint32_t dataSize, CameraFrameInfo* info, uint32_t timeoutMs) noexcept {
        return guarded<int>(QZV_ERR_INTERNAL, [&] { return getFrame(id, data, dataSize, info, timeoutMs); });
    },
    [](HandleId id) noexcept { return guarded<int>(QZV_ERR_INTERNAL, [&] { return startGrabbing(id); }); },
    [](HandleId id) noexcept { return guarded<int>(QZV_ERR_INTERNAL, [&] { return stopGrabbing(id); }); },
    [](HandleId id) noexcept { return guarded<int>(QZV_ERR_INTERNAL, [&] { return invalidateNodes(id); }); },
    [](HandleId id, uint32_t* value) noexcept {
        return guarded<int>(QZV_ERR_INTERNAL,
                            [&] { return value != nullptr ? payloadSize(id, *value) : QZV_ERR_PARAMETER; });
    },
    []() noexcept {
        // guarded() needs a value to return, so the body supplies a 0 that is then discarded.
        guarded(0, [] {
            reset();
            return 0;
        });
    },
};

} // namespace

} // namespace qzg

// C linkage keeps the symbol name unmangled, so that it can be looked up by that plain name.
extern "C" __attribute__((visibility("default"))) const qzg::ModuleTable* QzGigeBackendModule(uint32_t version)
{
    // Only an exact match gets the table, as another version may lay out its entries differently.
    // The table is static, so the caller must not free it.
    return version == qzg::kModuleVersion ? &qzg::kTable : nullptr;
}
