// The node maps of the system, interface, device, stream and camera modules
// as a GenApi engine builds them through the producer: Aravis parses the
// document of URL 0 and reads and writes its registers through the live
// GenTL port, and the port name the producer reports names the
// description's Port node.
#include <arv.h>
#include <genapi-port/PortNodeMap.h>
#include <gtest/gtest.h>

#include <memory>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/Producer.h"
#include "support/Tree.h"

using namespace GenTL;

namespace {

// A port's text information.
std::string portText(PORT_HANDLE port, PORT_INFO_CMD command)
{
    char text[256] = {};
    size_t size = sizeof text;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    EXPECT_EQ(GENTL(GCGetPortInfo)(port, command, &type, text, &size), GC_ERR_SUCCESS);
    return text;
}

// A node map over one GenTL port, built by genapi-port: URL 0's document,
// every register access a GCReadPort / GCWritePort of the live port.
class NodeMap {
public:
    explicit NodeMap(PORT_HANDLE port)
    {
        try {
            map_ = std::make_unique<genapiport::PortNodeMap>(genapiport::portFunctions(qztest::gentl()), port);
            gc_ = map_->gc();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "no node map: " << error.what();
        }
    }
    NodeMap(const NodeMap&) = delete;
    NodeMap& operator=(const NodeMap&) = delete;

    ArvGc* gc() const { return gc_; }
    ArvGcNode* node(const char* name) const { return gc_ != nullptr ? arv_gc_get_node(gc_, name) : nullptr; }

    // The feature's value as text, or "error: ..." when it does not read.
    std::string value(const std::string& name) const
    {
        ArvGcNode* n = node(name.c_str());
        if (n == nullptr)
            return "error: no node " + name;
        GError* error = nullptr;
        std::string text;
        if (ARV_IS_GC_COMMAND(n)) {
            text = "(command)";
        } else if (ARV_IS_GC_ENUMERATION(n)) {
            const char* s = arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(n), &error);
            text = s != nullptr ? s : "";
        } else if (ARV_IS_GC_BOOLEAN(n)) {
            text = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(n), &error) ? "true" : "false";
        } else if (ARV_IS_GC_STRING(n)) {
            const char* s = arv_gc_string_get_value(ARV_GC_STRING(n), &error);
            text = s != nullptr ? s : "";
        } else if (ARV_IS_GC_FLOAT(n)) {
            const double v = arv_gc_float_get_value(ARV_GC_FLOAT(n), &error);
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%g", v);
            text = buffer;
        } else if (ARV_IS_GC_INTEGER(n)) {
            const gint64 v = arv_gc_integer_get_value(ARV_GC_INTEGER(n), &error);
            if (error == nullptr)
                arv_gc_integer_get_max(ARV_GC_INTEGER(n), &error);
            text = std::to_string(v);
        } else {
            text = std::string("error: unexpected node type ") + G_OBJECT_TYPE_NAME(n);
        }
        if (error != nullptr) {
            text = std::string("error: ") + error->message;
            g_error_free(error);
        }
        return text;
    }

    gint64 integer(const char* name) const
    {
        ArvGcNode* n = node(name);
        EXPECT_TRUE(n != nullptr && ARV_IS_GC_INTEGER(n)) << name;
        if (n == nullptr || !ARV_IS_GC_INTEGER(n))
            return -1;
        GError* error = nullptr;
        const gint64 v = arv_gc_integer_get_value(ARV_GC_INTEGER(n), &error);
        EXPECT_EQ(error, nullptr) << name << ": " << error->message;
        g_clear_error(&error);
        return v;
    }

    // Sets an integer feature; the engine's error text, empty on success.
    std::string setInteger(const char* name, gint64 v) const
    {
        GError* error = nullptr;
        arv_gc_integer_set_value(ARV_GC_INTEGER(node(name)), v, &error);
        return takeError(error);
    }

    // Sets any feature from its text, as persistence restores it.
    std::string setText(const std::string& name, const std::string& text) const
    {
        GError* error = nullptr;
        arv_gc_feature_node_set_value_from_string(ARV_GC_FEATURE_NODE(node(name.c_str())), text.c_str(), &error);
        return takeError(error);
    }

    // Whether the feature is marked for persistence.
    bool streamable(const std::string& name) const
    {
        ArvGcNode* n = node(name.c_str());
        if (n == nullptr)
            return false;
        for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(n)); child != nullptr;
             child = arv_dom_node_get_next_sibling(child)) {
            if (ARV_IS_GC_PROPERTY_NODE(child) && std::string(arv_dom_node_get_node_name(child)) == "Streamable")
                return arv_gc_property_node_get_streamable(ARV_GC_PROPERTY_NODE(child), ARV_GC_STREAMABLE_NO) ==
                       ARV_GC_STREAMABLE_YES;
        }
        return false;
    }

    std::string execute(const char* name) const
    {
        GError* error = nullptr;
        arv_gc_command_execute(ARV_GC_COMMAND(node(name)), &error);
        return takeError(error);
    }

    // The available features under a category, depth first.
    void collect(const char* category, std::vector<std::string>& features) const
    {
        ArvGcNode* n = node(category);
        ASSERT_TRUE(n != nullptr && ARV_IS_GC_CATEGORY(n)) << category;
        for (const GSList* item = arv_gc_category_get_features(ARV_GC_CATEGORY(n)); item != nullptr;
             item = item->next) {
            const char* name = static_cast<const char*>(item->data);
            ArvGcNode* child = node(name);
            if (child != nullptr && ARV_IS_GC_CATEGORY(child))
                collect(name, features);
            else if (child == nullptr || arv_gc_feature_node_is_available(ARV_GC_FEATURE_NODE(child), nullptr))
                features.emplace_back(name);
        }
    }

private:
    static std::string takeError(GError* error)
    {
        if (error == nullptr)
            return {};
        const std::string message = error->message;
        g_error_free(error);
        return message;
    }

    std::unique_ptr<genapiport::PortNodeMap> map_;
    ArvGc* gc_ = nullptr;
};

enum class Module { System, Interface, Device, Stream, Camera };

struct ModuleCase {
    const char* name;
    Module module;
    const char* portName;
    std::size_t minimumFeatures;
};

void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.name; }

class ModuleNodeMap : public ::testing::TestWithParam<ModuleCase> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(qztest::openStream(tree_));
        ASSERT_EQ(GENTL(DevGetPort)(tree_.device, &tree_.remotePort), GC_ERR_SUCCESS);
    }
    void TearDown() override { EXPECT_EQ(GENTL(TLClose)(tree_.system), GC_ERR_SUCCESS); }

    PORT_HANDLE port() const
    {
        switch (GetParam().module) {
        case Module::System: return tree_.system;
        case Module::Interface: return tree_.iface;
        case Module::Device: return tree_.device;
        case Module::Stream: return tree_.stream;
        case Module::Camera: return tree_.remotePort;
        }
        return nullptr;
    }

    qztest::Tree tree_;
};

INSTANTIATE_TEST_SUITE_P(Modules, ModuleNodeMap,
                         ::testing::Values(ModuleCase{"System", Module::System, "TLPort", 25},
                                           ModuleCase{"Interface", Module::Interface, "IFPort", 23},
                                           ModuleCase{"Device", Module::Device, "DevPort", 14},
                                           ModuleCase{"Stream", Module::Stream, "DSPort", 12},
                                           ModuleCase{"Camera", Module::Camera, "Device", 25}),
                         [](const ::testing::TestParamInfo<ModuleCase>& info) { return info.param.name; });

TEST_P(ModuleNodeMap, ConnectsByThePortNameAndEveryFeatureReads)
{
    const std::string portName = portText(port(), PORT_INFO_PORTNAME);
    EXPECT_EQ(portName, GetParam().portName);
    NodeMap map(port());
    ASSERT_NE(map.gc(), nullptr) << "URL 0 gives a document Aravis parses";
    ArvGcNode* portNode = map.node(portName.c_str());
    ASSERT_NE(portNode, nullptr) << "no node named " << portName;
    EXPECT_TRUE(ARV_IS_GC_PORT(portNode)) << portName << " is no Port node";

    std::vector<std::string> features;
    ASSERT_NO_FATAL_FAILURE(map.collect("Root", features));
    EXPECT_GE(features.size(), GetParam().minimumFeatures);
    for (const std::string& feature : features) {
        const std::string text = map.value(feature);
        EXPECT_EQ(text.rfind("error", 0), std::string::npos) << feature << ": " << text;
    }
}

// --- system -----------------------------------------------------------------

std::string tlText(TL_HANDLE system, TL_INFO_CMD command)
{
    char text[4096] = {};
    size_t size = sizeof text;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    EXPECT_EQ(GENTL(TLGetInfo)(system, command, &type, text, &size), GC_ERR_SUCCESS);
    return text;
}

uint32_t tlNumber(TL_HANDLE system, TL_INFO_CMD command)
{
    uint32_t value = 0;
    size_t size = sizeof value;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    EXPECT_EQ(GENTL(TLGetInfo)(system, command, &type, &value, &size), GC_ERR_SUCCESS);
    return value;
}

std::string ifText(TL_HANDLE system, INTERFACE_INFO_CMD command)
{
    char text[256] = {};
    size_t size = sizeof text;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    EXPECT_EQ(GENTL(TLGetInterfaceInfo)(system, "GigE Vision", command, &type, text, &size), GC_ERR_SUCCESS);
    return text;
}

TEST(SystemNodeMap, FeaturesAnswerAsTheInformationQueries)
{
    qztest::Tree tree;
    ASSERT_NO_FATAL_FAILURE(qztest::openSystem(tree));
    NodeMap map(tree.system);
    ASSERT_NE(map.gc(), nullptr);
    const std::pair<const char*, std::string> expected[] = {
        {"TLVendorName", tlText(tree.system, TL_INFO_VENDOR)},
        {"TLModelName", tlText(tree.system, TL_INFO_MODEL)},
        {"TLID", tlText(tree.system, TL_INFO_ID)},
        {"TLVersion", tlText(tree.system, TL_INFO_VERSION)},
        {"TLPath", tlText(tree.system, TL_INFO_PATHNAME)},
        {"TLType", "GigEVision"},
        {"GenTLVersionMajor", std::to_string(tlNumber(tree.system, TL_INFO_GENTL_VER_MAJOR))},
        {"GenTLVersionMinor", std::to_string(tlNumber(tree.system, TL_INFO_GENTL_VER_MINOR))},
        {"InterfaceSelector", "0"},
        {"InterfaceID", ifText(tree.system, INTERFACE_INFO_ID)},
        {"InterfaceDisplayName", ifText(tree.system, INTERFACE_INFO_DISPLAYNAME)},
        {"InterfaceVersion", "V1.0.0_211223"},
        {"InterfaceVendorName", "QZ"},
        {"TLFileName", tlText(tree.system, TL_INFO_NAME)},
        {"TLDisplayName", tlText(tree.system, TL_INFO_DISPLAYNAME)},
        {"GenTLSFNCVersionMajor", "1"},
        {"GenTLSFNCVersionMinor", "1"},
        {"GenTLSFNCVersionSubMinor", "1"},
        {"GevVersionMajor", "2"},
        {"GevVersionMinor", "0"},
    };
    for (const auto& [feature, text] : expected)
        EXPECT_EQ(map.value(feature), text) << feature;
    EXPECT_EQ(map.value("TLFileName"), "QzProducerGEV.cti");
    EXPECT_EQ(tlText(tree.system, TL_INFO_PATHNAME).rfind("/QzProducerGEV.cti"),
              tlText(tree.system, TL_INFO_PATHNAME).size() - 18);

    // One interface: the selector stays at 0, and the update reports it.
    ArvGcNode* selector = map.node("InterfaceSelector");
    ASSERT_TRUE(selector != nullptr && ARV_IS_GC_INTEGER(selector));
    EXPECT_EQ(arv_gc_integer_get_max(ARV_GC_INTEGER(selector), nullptr), 0);
    EXPECT_NE(map.setInteger("InterfaceSelector", 1), "");
    EXPECT_EQ(map.value("InterfaceSelector"), "0");
    EXPECT_EQ(map.execute("InterfaceUpdateList"), "");
    bool8_t changed = 1;
    ASSERT_EQ(GENTL(TLUpdateInterfaceList)(tree.system, &changed, 100), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 0) << "the command took the first update's change";
    EXPECT_EQ(GENTL(TLClose)(tree.system), GC_ERR_SUCCESS);
}

// --- interface --------------------------------------------------------------

std::string deviceText(IF_HANDLE iface, const std::string& id, DEVICE_INFO_CMD command)
{
    char text[256] = {};
    size_t size = sizeof text;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    EXPECT_EQ(GENTL(IFGetDeviceInfo)(iface, id.c_str(), command, &type, text, &size), GC_ERR_SUCCESS);
    return text;
}

TEST(InterfaceNodeMap, DeviceSelectorSwitchesTheListedCamera)
{
    setenv("QZ_VIRTUAL_CAMERAS", "3", 1);
    qztest::Tree tree;
    ASSERT_NO_FATAL_FAILURE(qztest::openSystem(tree));
    ASSERT_EQ(GENTL(TLOpenInterface)(tree.system, "GigE Vision", &tree.iface), GC_ERR_SUCCESS);
    NodeMap map(tree.iface);
    ASSERT_NE(map.gc(), nullptr);
    EXPECT_EQ(map.value("InterfaceID"), "GigE Vision");
    EXPECT_EQ(map.value("InterfaceDisplayName"), "GigE Vision");
    EXPECT_EQ(map.value("InterfaceType"), "GigEVision");

    // Nothing is listed before the first update.
    uint32_t count = 9;
    EXPECT_EQ(map.value("DeviceID"), "");
    EXPECT_EQ(map.execute("DeviceUpdateList"), "");
    ASSERT_EQ(GENTL(IFGetNumDevices)(tree.iface, &count), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 3u) << "the command updated the list as IFUpdateDeviceList does";
    ArvGcNode* selector = map.node("DeviceSelector");
    ASSERT_TRUE(selector != nullptr && ARV_IS_GC_INTEGER(selector));
    EXPECT_EQ(arv_gc_integer_get_max(ARV_GC_INTEGER(selector), nullptr), 2);

    for (uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(map.setInteger("DeviceSelector", i), "");
        const std::string id = qztest::deviceIdAt(tree.iface, i);
        const std::pair<const char*, std::string> expected[] = {
            {"DeviceID", id},
            {"DeviceVendorName", deviceText(tree.iface, id, DEVICE_INFO_VENDOR)},
            {"DeviceModelName", deviceText(tree.iface, id, DEVICE_INFO_MODEL)},
            {"DeviceSerialNumber", deviceText(tree.iface, id, DEVICE_INFO_SERIAL_NUMBER)},
            {"DeviceUserID", deviceText(tree.iface, id, DEVICE_INFO_USER_DEFINED_NAME)},
            {"DeviceAccessStatus", "ReadWrite"},
            // The virtual cameras' network: 192.168.100.0/24, camera i at
            // host i + 1; MAC 02:51:5A:00:00:(i + 1).
            {"GevDeviceIPAddress", std::to_string(0xC0A86400u + i + 1)},
            {"GevDeviceSubnetMask", std::to_string(0xFFFFFF00u)},
            {"GevDeviceGateway", std::to_string(0xC0A864FEu)},
            {"GevDeviceMACAddress", std::to_string(0x02515A000000ull + i + 1)},
        };
        for (const auto& [feature, text] : expected)
            EXPECT_EQ(map.value(feature), text) << feature;
        EXPECT_EQ(map.value("DeviceSerialNumber"), "QZV-000" + std::to_string(i + 1));
    }

    // A camera this process opened shows as open here.
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(GENTL(IFOpenDevice)(tree.iface, qztest::deviceIdAt(tree.iface, 1).c_str(), DEVICE_ACCESS_CONTROL,
                                  &device),
              GC_ERR_SUCCESS);
    ASSERT_EQ(map.setInteger("DeviceSelector", 1), "");
    EXPECT_EQ(map.value("DeviceAccessStatus"), "OpenReadWrite");

    // Past the last camera the selector is refused and keeps its value.
    EXPECT_NE(map.setInteger("DeviceSelector", 3), "");
    EXPECT_EQ(map.integer("DeviceSelector"), 1);
    EXPECT_EQ(GENTL(TLClose)(tree.system), GC_ERR_SUCCESS);
}

// An empty device list offers no selector value: the selector and the
// features it selects are not available until a camera is listed.
TEST(InterfaceNodeMap, EmptyDeviceListOffersNoPhantomDevice)
{
    setenv("QZ_VIRTUAL_CAMERAS", "1", 1);
    qztest::Tree tree;
    ASSERT_NO_FATAL_FAILURE(qztest::openSystem(tree));
    ASSERT_EQ(GENTL(TLOpenInterface)(tree.system, "GigE Vision", &tree.iface), GC_ERR_SUCCESS);
    NodeMap map(tree.iface);
    ASSERT_NE(map.gc(), nullptr);
    const char* const selected[] = {"DeviceSelector", "DeviceID", "DeviceVendorName", "DeviceModelName",
                                    "DeviceSerialNumber", "DeviceUserID", "DeviceAccessStatus",
                                    "GevDeviceIPAddress"};
    const auto available = [&](const char* name) {
        ArvGcNode* n = map.node(name);
        EXPECT_TRUE(n != nullptr && ARV_IS_GC_FEATURE_NODE(n)) << name;
        if (n == nullptr || !ARV_IS_GC_FEATURE_NODE(n))
            return true;
        GError* error = nullptr;
        const bool yes = arv_gc_feature_node_is_available(ARV_GC_FEATURE_NODE(n), &error);
        EXPECT_EQ(error, nullptr) << name << ": " << (error != nullptr ? error->message : "");
        if (error != nullptr)
            g_error_free(error);
        return yes;
    };
    for (const char* name : selected)
        EXPECT_FALSE(available(name)) << name << " is available before any camera is listed";
    EXPECT_EQ(map.execute("DeviceUpdateList"), "");
    for (const char* name : selected)
        EXPECT_TRUE(available(name)) << name << " is not available with a camera listed";
    EXPECT_EQ(map.value("DeviceID"), qztest::deviceIdAt(tree.iface, 0));
    EXPECT_EQ(GENTL(TLClose)(tree.system), GC_ERR_SUCCESS);
}

// Announces and queues `count` buffers of the payload size on the stream
// and registers its new-buffer event into `event`.
void queueBuffers(DS_HANDLE stream, int count, EVENT_HANDLE& event)
{
    size_t payload = 0;
    size_t size = sizeof payload;
    ASSERT_EQ(GENTL(DSGetInfo)(stream, STREAM_INFO_PAYLOAD_SIZE, nullptr, &payload, &size), GC_ERR_SUCCESS);
    for (int i = 0; i < count; ++i) {
        BUFFER_HANDLE buffer = nullptr;
        ASSERT_EQ(GENTL(DSAllocAndAnnounceBuffer)(stream, payload, nullptr, &buffer), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(DSQueueBuffer)(stream, buffer), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(GENTL(GCRegisterEvent)(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
}

// --- device -----------------------------------------------------------------

std::string devText(DEV_HANDLE device, DEVICE_INFO_CMD command)
{
    char text[256] = {};
    size_t size = sizeof text;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    EXPECT_EQ(GENTL(DevGetInfo)(device, command, &type, text, &size), GC_ERR_SUCCESS);
    return text;
}

TEST(DeviceNodeMap, FeaturesAnswerAsDevGetInfoAndTheCameraRecord)
{
    // The second of two cameras, so that nothing of the first shows.
    setenv("QZ_VIRTUAL_CAMERAS", "2", 1);
    qztest::Tree tree;
    ASSERT_NO_FATAL_FAILURE(qztest::openDevice(tree, 1));
    NodeMap map(tree.device);
    ASSERT_NE(map.gc(), nullptr);
    int32_t status = -1;
    size_t size = sizeof status;
    ASSERT_EQ(GENTL(DevGetInfo)(tree.device, DEVICE_INFO_ACCESS_STATUS, nullptr, &status, &size), GC_ERR_SUCCESS);
    const char* const statusNames[] = {"Unknown", "ReadWrite", "ReadOnly", "NoAccess",
                                       "Busy",    "OpenReadWrite", "OpenReadOnly"};
    ASSERT_TRUE(status >= 0 && status < 7) << status;
    char streamId[64] = {};
    size = sizeof streamId;
    ASSERT_EQ(GENTL(DevGetDataStreamID)(tree.device, 0, streamId, &size), GC_ERR_SUCCESS);
    const std::pair<const char*, std::string> expected[] = {
        {"DeviceID", devText(tree.device, DEVICE_INFO_ID)},
        {"DeviceVendorName", devText(tree.device, DEVICE_INFO_VENDOR)},
        {"DeviceModelName", devText(tree.device, DEVICE_INFO_MODEL)},
        {"DeviceSerialNumber", devText(tree.device, DEVICE_INFO_SERIAL_NUMBER)},
        {"DeviceUserID", devText(tree.device, DEVICE_INFO_USER_DEFINED_NAME)},
        {"DeviceType", "GigEVision"},
        {"DeviceAccessStatus", statusNames[status]},
        {"DeviceEndianessMechanism", "Standard"},
        {"StreamSelector", "0"},
        {"StreamID", streamId},
        // Camera 1 of the virtual network 192.168.100.0/24.
        {"GevDeviceIPAddress", std::to_string(0xC0A86402u)},
        {"GevDeviceSubnetMask", std::to_string(0xFFFFFF00u)},
        {"GevDeviceGateway", std::to_string(0xC0A864FEu)},
        {"GevDeviceMACAddress", std::to_string(0x02515A000002ull)},
    };
    for (const auto& [feature, text] : expected)
        EXPECT_EQ(map.value(feature), text) << feature;
    EXPECT_EQ(map.value("DeviceID"), tree.deviceId);
    EXPECT_EQ(map.value("DeviceSerialNumber"), "QZV-0002");

    // One stream: the selector takes no other value and keeps its own.
    ArvGcNode* selector = map.node("StreamSelector");
    ASSERT_TRUE(selector != nullptr && ARV_IS_GC_INTEGER(selector));
    EXPECT_EQ(arv_gc_integer_get_max(ARV_GC_INTEGER(selector), nullptr), 0);
    EXPECT_EQ(map.setInteger("StreamSelector", 0), "");
    EXPECT_NE(map.setInteger("StreamSelector", 1), "");
    EXPECT_EQ(map.value("StreamSelector"), "0");
    EXPECT_EQ(GENTL(TLClose)(tree.system), GC_ERR_SUCCESS);
}

// --- stream -----------------------------------------------------------------

// A stream of four queued buffers on the virtual camera, its node map and
// its new-buffer event.
class StreamNodeMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(qztest::openStream(tree_));
        map_ = std::make_unique<NodeMap>(tree_.stream);
        ASSERT_NE(map_->gc(), nullptr);
        ASSERT_NO_FATAL_FAILURE(queueBuffers(tree_.stream, 4, event_));
    }
    void TearDown() override { EXPECT_EQ(GENTL(TLClose)(tree_.system), GC_ERR_SUCCESS); }

    void start()
    {
        ASSERT_EQ(GENTL(DSStartAcquisition)(tree_.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
                  GC_ERR_SUCCESS);
    }
    // Waits for a delivery (a generous bound against a hang) and queues the
    // buffer again.
    void takeFrame()
    {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        ASSERT_EQ(GENTL(EventGetData)(event_, &data, &size, 10000), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(DSQueueBuffer)(tree_.stream, data.BufferHandle), GC_ERR_SUCCESS);
    }

    // The stream's answer to a numeric query, as text.
    std::string info(STREAM_INFO_CMD command)
    {
        unsigned char bytes[8] = {};
        size_t size = sizeof bytes;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        EXPECT_EQ(GENTL(DSGetInfo)(tree_.stream, command, &type, bytes, &size), GC_ERR_SUCCESS) << command;
        if (type == INFO_DATATYPE_BOOL8)
            return bytes[0] != 0 ? "true" : "false";
        if (type == INFO_DATATYPE_SIZET) {
            size_t value = 0;
            std::memcpy(&value, bytes, sizeof value);
            return std::to_string(value);
        }
        uint64_t value = 0;
        std::memcpy(&value, bytes, sizeof value);
        return std::to_string(value);
    }

    // Every feature that has a stream query equals its answer.
    void expectFeaturesAsTheQueries()
    {
        const std::pair<const char*, STREAM_INFO_CMD> rows[] = {
            {"StreamAnnouncedBufferCount", STREAM_INFO_NUM_ANNOUNCED},
            {"StreamAnnounceBufferMinimum", STREAM_INFO_BUF_ANNOUNCE_MIN},
            {"StreamDeliveredFrameCount", STREAM_INFO_NUM_DELIVERED},
            {"StreamUnderrunCount", STREAM_INFO_NUM_UNDERRUN},
            {"StreamStartedFrameCount", STREAM_INFO_NUM_STARTED},
            {"StreamIsGrabbing", STREAM_INFO_IS_GRABBING},
            {"PayloadSize", STREAM_INFO_PAYLOAD_SIZE},
        };
        for (const auto& [feature, command] : rows)
            EXPECT_EQ(map_->value(feature), info(command)) << feature;
    }

    qztest::Tree tree_;
    std::unique_ptr<NodeMap> map_;
    EVENT_HANDLE event_ = nullptr;
};

TEST_F(StreamNodeMap, FeaturesAnswerAsDSGetInfo)
{
    char id[64] = {};
    size_t size = sizeof id;
    ASSERT_EQ(GENTL(DSGetInfo)(tree_.stream, STREAM_INFO_ID, nullptr, id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(map_->value("StreamID"), id);
    EXPECT_EQ(map_->value("StreamType"), "GigEVision");
    EXPECT_EQ(map_->value("StreamAnnouncedBufferCount"), "4");
    {
        SCOPED_TRACE("before the start");
        expectFeaturesAsTheQueries();
    }
    ASSERT_NO_FATAL_FAILURE(start());
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(takeFrame());
    EXPECT_EQ(map_->value("StreamIsGrabbing"), "true");
    // Counters stand still once the acquisition stopped.
    ASSERT_EQ(GENTL(DSStopAcquisition)(tree_.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    {
        SCOPED_TRACE("after three frames and the stop");
        expectFeaturesAsTheQueries();
    }
    EXPECT_GE(std::stoull(map_->value("StreamDeliveredFrameCount")), 3u);
    EXPECT_EQ(map_->value("StreamIsGrabbing"), "false");
}

TEST_F(StreamNodeMap, BufferHandlingModeIsSetByNameAndLockedWhileAcquiring)
{
    EXPECT_EQ(map_->value("StreamBufferHandlingMode"), "OldestFirst");
    for (const char* mode : {"OldestFirstOverwrite", "NewestOnly", "NewestFirst", "OldestFirst", "NewestOnly"}) {
        ASSERT_EQ(map_->setText("StreamBufferHandlingMode", mode), "") << mode;
        EXPECT_EQ(map_->value("StreamBufferHandlingMode"), mode);
    }
    EXPECT_NE(map_->setText("StreamBufferHandlingMode", "Newest"), "") << "no such entry";
    ArvGcFeatureNode* node = ARV_GC_FEATURE_NODE(map_->node("StreamBufferHandlingMode"));
    EXPECT_FALSE(arv_gc_feature_node_is_locked(node, nullptr));

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(takeFrame());
    // Locked for the engine, and refused by the port for an engine that
    // writes anyway.
    EXPECT_TRUE(arv_gc_feature_node_is_locked(node, nullptr));
    for (const ArvAccessCheckPolicy policy : {ARV_ACCESS_CHECK_POLICY_ENABLE, ARV_ACCESS_CHECK_POLICY_DISABLE}) {
        arv_gc_set_access_check_policy(map_->gc(), policy);
        EXPECT_NE(map_->setText("StreamBufferHandlingMode", "OldestFirst"), "") << policy;
        EXPECT_EQ(map_->value("StreamBufferHandlingMode"), "NewestOnly") << policy;
    }

    ASSERT_EQ(GENTL(DSStopAcquisition)(tree_.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_FALSE(arv_gc_feature_node_is_locked(node, nullptr));
    EXPECT_EQ(map_->setText("StreamBufferHandlingMode", "OldestFirst"), "");
    EXPECT_EQ(map_->value("StreamBufferHandlingMode"), "OldestFirst");
}

// --- camera -----------------------------------------------------------------

// The virtual camera's node map through the producer's remote port, and a
// stream of four buffers on it.
class CameraNodeMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(qztest::openStream(tree_));
        ASSERT_EQ(GENTL(DevGetPort)(tree_.device, &tree_.remotePort), GC_ERR_SUCCESS);
        map_ = std::make_unique<NodeMap>(tree_.remotePort);
        ASSERT_NE(map_->gc(), nullptr);
        ASSERT_EQ(map_->setText("AcquisitionFrameRateEnable", "false"), "");
    }
    void TearDown() override { EXPECT_EQ(GENTL(TLClose)(tree_.system), GC_ERR_SUCCESS); }

    void startStream()
    {
        ASSERT_NO_FATAL_FAILURE(queueBuffers(tree_.stream, 4, event_));
        ASSERT_EQ(GENTL(DSStartAcquisition)(tree_.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
                  GC_ERR_SUCCESS);
    }

    // The next delivered buffer within `timeoutMs`, or null; a delivered
    // buffer goes back to the queue after `inspect` has seen its bytes.
    template <typename Inspect>
    bool nextFrame(uint64_t timeoutMs, Inspect&& inspect)
    {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        const GC_ERROR result = GENTL(EventGetData)(event_, &data, &size, timeoutMs);
        if (result == GC_ERR_TIMEOUT)
            return false;
        EXPECT_EQ(result, GC_ERR_SUCCESS);
        if (result != GC_ERR_SUCCESS)
            return false;
        void* base = nullptr;
        size = sizeof base;
        EXPECT_EQ(GENTL(DSGetBufferInfo)(tree_.stream, data.BufferHandle, BUFFER_INFO_BASE, nullptr, &base, &size),
                  GC_ERR_SUCCESS);
        inspect(static_cast<const uint8_t*>(base));
        EXPECT_EQ(GENTL(DSQueueBuffer)(tree_.stream, data.BufferHandle), GC_ERR_SUCCESS);
        return true;
    }
    bool nextFrame(uint64_t timeoutMs)
    {
        return nextFrame(timeoutMs, [](const uint8_t*) {});
    }

    qztest::Tree tree_;
    std::unique_ptr<NodeMap> map_;
    EVENT_HANDLE event_ = nullptr;
};

TEST_F(CameraNodeMap, SoftwareTriggerMakesOneFrameEach)
{
    ASSERT_EQ(map_->setText("TriggerSelector", "FrameStart"), "");
    ASSERT_EQ(map_->setText("TriggerMode", "On"), "");
    ASSERT_EQ(map_->value("TriggerSource"), "Software");
    ASSERT_NO_FATAL_FAILURE(startStream());
    EXPECT_FALSE(nextFrame(200)) << "no frame without a trigger";
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(map_->execute("TriggerSoftware"), "");
        EXPECT_TRUE(nextFrame(2000));
        EXPECT_FALSE(nextFrame(100)) << "one frame per trigger";
    }
    // Off again: frames flow without triggers.
    ASSERT_EQ(map_->setText("TriggerMode", "Off"), "");
    EXPECT_TRUE(nextFrame(2000));
    EXPECT_TRUE(nextFrame(2000));
}

TEST_F(CameraNodeMap, MultiFrameAcquisitionDeliversTheFrameCount)
{
    ASSERT_EQ(map_->setText("AcquisitionMode", "MultiFrame"), "");
    ASSERT_EQ(map_->setInteger("AcquisitionFrameCount", 3), "");
    ASSERT_NO_FATAL_FAILURE(startStream());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(nextFrame(2000)) << "frame " << i;
        EXPECT_FALSE(nextFrame(200)) << "the acquisition paused after 3 frames";
        // AcquisitionStart starts the next 3.
        ASSERT_EQ(map_->execute("AcquisitionStart"), "");
    }
}

TEST_F(CameraNodeMap, ExposureAndGainSetTheBrightness)
{
    ASSERT_EQ(map_->setText("TestPattern", "GreyHorizontalRamp"), "");
    ASSERT_NO_FATAL_FAILURE(startStream());
    struct Case {
        double exposureUs;
        double gainDb;
        int at10, at100, at200; // Mono8 pixels of the ramp's columns
    };
    const Case cases[] = {
        {10000, 0, 10, 100, 200},
        {5000, 0, 5, 50, 100},
        {10000, 20 * std::log10(2.0), 20, 200, 255},
        {2500, 20 * std::log10(2.0), 5, 50, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.exposureUs << " us, " << c.gainDb << " dB");
        GError* error = nullptr;
        arv_gc_float_set_value(ARV_GC_FLOAT(map_->node("ExposureTime")), c.exposureUs, &error);
        ASSERT_EQ(error, nullptr);
        arv_gc_float_set_value(ARV_GC_FLOAT(map_->node("Gain")), c.gainDb, &error);
        ASSERT_EQ(error, nullptr);
        // A frame taken before the change may still be queued.
        std::vector<int> pixels;
        for (int i = 0; i < 6 && (pixels.empty() || pixels[0] != c.at10); ++i)
            ASSERT_TRUE(nextFrame(2000, [&](const uint8_t* p) { pixels = {p[10], p[100], p[200]}; }));
        EXPECT_EQ(pixels, (std::vector<int>{c.at10, c.at100, c.at200}));
    }
}

// The description's standard version, its one-entry network interface and
// stream channel selectors, and the temperature's range.
TEST_F(CameraNodeMap, DescriptionTellsItsVersionSelectorsAndTemperatureRange)
{
    EXPECT_EQ(map_->value("DeviceSFNCVersionMajor"), "2");
    EXPECT_EQ(map_->value("DeviceSFNCVersionMinor"), "5");
    EXPECT_EQ(map_->value("DeviceSFNCVersionSubMinor"), "0");
    struct Selector {
        const char* name;
        std::vector<std::string> selected;
    };
    const Selector selectors[] = {
        {"GevInterfaceSelector",
         {"GevMACAddress", "GevCurrentIPAddress", "GevCurrentSubnetMask", "GevCurrentDefaultGateway"}},
        {"GevStreamChannelSelector", {"GevSCPSPacketSize", "GevSCPD"}},
    };
    for (const Selector& selector : selectors) {
        SCOPED_TRACE(selector.name);
        ArvGcNode* node = map_->node(selector.name);
        ASSERT_TRUE(node != nullptr && ARV_IS_GC_INTEGER(node) && ARV_IS_GC_SELECTOR(node));
        std::vector<std::string> selected;
        for (const GSList* item = arv_gc_selector_get_selected_features(ARV_GC_SELECTOR(node)); item != nullptr;
             item = item->next)
            selected.emplace_back(arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(item->data)));
        EXPECT_EQ(selected, selector.selected);
        EXPECT_EQ(map_->value(selector.name), "0");
        EXPECT_EQ(arv_gc_integer_get_max(ARV_GC_INTEGER(node), nullptr), 0);
        // An engine that checks ranges, as GenApi engines do, refuses 1.
        arv_gc_set_range_check_policy(map_->gc(), ARV_RANGE_CHECK_POLICY_ENABLE);
        EXPECT_NE(map_->setInteger(selector.name, 1), "") << "one entry only";
        EXPECT_EQ(map_->value(selector.name), "0");
    }
    ArvGcFloat* temperature = ARV_GC_FLOAT(map_->node("DeviceTemperature"));
    const double minimum = arv_gc_float_get_min(temperature, nullptr);
    const double maximum = arv_gc_float_get_max(temperature, nullptr);
    EXPECT_EQ(minimum, -20.0);
    EXPECT_EQ(maximum, 85.0);
    const double value = arv_gc_float_get_value(temperature, nullptr);
    EXPECT_TRUE(value >= minimum && value <= maximum) << value;
}

// Persistence as a viewer does it: every Streamable feature saved as text,
// then restored in the node map's order after the settings changed.
TEST_F(CameraNodeMap, StreamableFeaturesSaveAndRestore)
{
    std::vector<std::string> features;
    ASSERT_NO_FATAL_FAILURE(map_->collect("Root", features));
    std::vector<std::pair<std::string, std::string>> saved;
    for (const std::string& feature : features) {
        if (map_->streamable(feature))
            saved.emplace_back(feature, map_->value(feature));
    }
    std::vector<std::string> names;
    for (const auto& entry : saved)
        names.push_back(entry.first);
    const std::vector<std::string> configuration = {
        "Width", "Height", "OffsetX", "OffsetY", "PixelFormat", "TestPattern", "AcquisitionMode",
        "AcquisitionFrameCount", "AcquisitionFrameRateEnable", "AcquisitionFrameRate", "ExposureTime",
        "TriggerSelector", "TriggerMode", "TriggerSource", "Gain", "GevStreamChannelSelector", "GevSCPSPacketSize",
        "GevSCPD"};
    EXPECT_EQ(names, configuration);

    const std::pair<const char*, const char*> changes[] = {
        {"Width", "320"}, {"Height", "200"}, {"OffsetX", "8"}, {"OffsetY", "4"}, {"PixelFormat", "RGB8"},
        {"TestPattern", "Black"}, {"AcquisitionMode", "MultiFrame"}, {"AcquisitionFrameCount", "5"},
        {"AcquisitionFrameRateEnable", "true"}, {"AcquisitionFrameRate", "12.5"}, {"ExposureTime", "2000"},
        {"TriggerMode", "On"}, {"Gain", "3"}, {"GevSCPSPacketSize", "8000"}, {"GevSCPD", "100"},
    };
    for (const auto& [feature, text] : changes) {
        ASSERT_EQ(map_->setText(feature, text), "") << feature;
        EXPECT_EQ(map_->value(feature), text) << feature;
    }
    for (const auto& [feature, text] : saved)
        EXPECT_EQ(map_->setText(feature, text), "") << feature;
    for (const auto& [feature, text] : saved)
        EXPECT_EQ(map_->value(feature), text) << feature;
}

} // namespace
