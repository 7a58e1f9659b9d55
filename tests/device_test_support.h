// Shared pieces of the device, interface and remote-port tests: enumeration
// records scripted into the virtual camera library, the library's call log,
// and a fixture with an open system and interface.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QzVirtualCameraControl.h"
#include "qzcamera/CameraRecords.h"
#include "support/Producer.h"
#include "support/Tree.h"

namespace devtest {

inline CameraDeviceInfo gigeRecord(const char* vendor, const char* model, const char* serial,
                                   const char* version = "", const char* userName = "")
{
    CameraDeviceInfo info;
    std::memset(&info, 0, sizeof info);
    info.tlayerType = QZ_CAMERA_TLAYER_GIGE;
    std::snprintf(info.gigeVendorName, sizeof info.gigeVendorName, "%s", vendor);
    std::snprintf(info.gigeModelName, sizeof info.gigeModelName, "%s", model);
    std::snprintf(info.gigeDeviceVersion, sizeof info.gigeDeviceVersion, "%s", version);
    std::snprintf(info.gigeSerialNumber, sizeof info.gigeSerialNumber, "%s", serial);
    std::snprintf(info.gigeUserDefinedName, sizeof info.gigeUserDefinedName, "%s", userName);
    return info;
}

// USB3 parts written without bounds checks of their own: part 2 may run over
// the GigE fields that follow it, as its room is not fixed.
inline CameraDeviceInfo usb3Record(const std::string& part1, const std::string& part2, const std::string& part3)
{
    CameraDeviceInfo info;
    std::memset(&info, 0, sizeof info);
    info.tlayerType = QZ_CAMERA_TLAYER_USB3;
    std::memcpy(info.usb3IdPart1, part1.data(), part1.size());
    std::memcpy(info.usb3IdPart2, part2.data(), part2.size());
    std::memcpy(info.usb3IdPart3, part3.data(), part3.size());
    return info;
}

// The enumeration lists these records; `reported` is the count the list says.
inline void scriptRecords(const std::vector<CameraDeviceInfo>& records, uint32_t reported)
{
    ASSERT_EQ(QZV(QZV_SetEnumRecords)(records.data(), static_cast<uint32_t>(records.size()), reported), 0);
}
inline void scriptRecords(const std::vector<CameraDeviceInfo>& records)
{
    scriptRecords(records, static_cast<uint32_t>(records.size()));
}

inline std::string callLog()
{
    const size_t size = QZV(QZV_GetCallLog)(nullptr, 0);
    std::string text(size + 1, '\0');
    QZV(QZV_GetCallLog)(text.data(), text.size());
    text.resize(size);
    return text;
}

// The log lines that start with one of `prefixes`, in order.
inline std::vector<std::string> callsOf(const std::vector<std::string>& prefixes)
{
    std::vector<std::string> out;
    const std::string log = callLog();
    size_t pos = 0;
    while (pos < log.size()) {
        const size_t end = log.find('\n', pos);
        const std::string line = log.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        for (const std::string& p : prefixes) {
            if (line.compare(0, p.size(), p) == 0) {
                out.push_back(line);
                break;
            }
        }
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return out;
}

inline size_t countCalls(const std::string& prefix) { return callsOf({prefix}).size(); }

// A string answer of IFGetDeviceInfo / DevGetInfo style queries.
struct TextAnswer {
    GenTL::GC_ERROR result = 1;
    GenTL::INFO_DATATYPE type = -1;
    size_t size = 0;
    std::string text;
};

// A fresh virtual camera library, an open system and interface (not yet
// updated, so that tests can script the enumeration first).
class InterfaceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(QZV(QZV_Reset), nullptr) << "libQzCameraControl.so not loadable from " QZ_BIN_DIR;
        ASSERT_EQ(QZV(QZV_Reset)(), 0);
        ASSERT_NO_FATAL_FAILURE(qztest::openSystem(tree));
        ASSERT_EQ(GENTL(TLOpenInterface)(tree.system, "GigE Vision", &tree.iface), GenTL::GC_ERR_SUCCESS);
    }

    void update()
    {
        bool8_t changed = 0;
        ASSERT_EQ(GENTL(IFUpdateDeviceList)(tree.iface, &changed, 100), GenTL::GC_ERR_SUCCESS);
        EXPECT_EQ(changed, 1);
    }

    uint32_t numDevices()
    {
        uint32_t n = 12345;
        EXPECT_EQ(GENTL(IFGetNumDevices)(tree.iface, &n), GenTL::GC_ERR_SUCCESS);
        return n;
    }

    TextAnswer deviceInfo(const char* id, GenTL::DEVICE_INFO_CMD cmd)
    {
        TextAnswer a;
        char buffer[2048] = {};
        a.size = sizeof buffer;
        a.result = GENTL(IFGetDeviceInfo)(tree.iface, id, cmd, &a.type, buffer, &a.size);
        if (a.result == GenTL::GC_ERR_SUCCESS && a.type == GenTL::INFO_DATATYPE_STRING)
            a.text = buffer;
        return a;
    }

    GenTL::GC_ERROR open(const std::string& id, GenTL::DEV_HANDLE& device,
                         GenTL::DEVICE_ACCESS_FLAGS flags = GenTL::DEVICE_ACCESS_CONTROL)
    {
        return GENTL(IFOpenDevice)(tree.iface, id.c_str(), flags, &device);
    }

public:
    qztest::Tree tree;
};

} // namespace devtest
