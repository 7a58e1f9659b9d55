// The virtual camera's description as a GenApi engine sees it: Aravis builds
// a node map from the document read through the first URL register, over
// genapi-port's Aravis device with its register access going to the camera
// library, and every feature under Root reads from the camera.
#include <arv.h>
#include <genapi-port/RegisterDevice.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "virtual_camera_helpers.h"

namespace {

// The camera's registers, reached through the camera library.
class CameraRegisters : public genapiport::RegisterAccess {
public:
    // Keeps only a reference, so the handle must outlive this object. The fixture guarantees that
    // by declaring its camera before its registers, since members are destroyed in reverse order.
    explicit CameraRegisters(const vctest::Handle& camera) : camera_(camera) {}
    void read(uint64_t address, void* buffer, size_t size) override
    {
        // The interface returns nothing, so a nonzero status from the camera library can only be
        // reported by throwing.
        if (camera_.read(address, buffer, size) != 0)
            throw std::runtime_error(failure("read", address, size));
    }
    void write(uint64_t address, const void* buffer, size_t size) override
    {
        if (camera_.write(address, buffer, size) != 0)
            throw std::runtime_error(failure("write", address, size));
    }

private:
    static std::string failure(const char* what, uint64_t address, size_t size)
    {
        // The longest text is 64 characters: "write", a 20-digit size, 16 hex digits and the 23
        // fixed characters between and after them. It fits with its terminator, and snprintf would
        // cut anything longer.
        char text[96];
        std::snprintf(text, sizeof text, "%s of %zu bytes at 0x%llx failed", what, size,
                      static_cast<unsigned long long>(address));
        return text;
    }
    const vctest::Handle& camera_;
};

// Opens a camera and stacks a node map on it: a feature access goes from the node map to the
// Aravis device, then to the register adapter and the camera handle. Tests can therefore change a
// value on one side and check it on the other.
class VirtualCameraAravis : public vctest::VirtualCameraTest {
protected:
    void SetUp() override
    {
        VirtualCameraTest::SetUp();
        // A fatal assertion in the base class returns only from the base SetUp, so without this
        // check the camera would be opened on a failed setup.
        if (HasFatalFailure())
            return;
        camera_ = vctest::openCamera();
        ASSERT_NE(camera_, nullptr);
        registers_ = std::make_unique<CameraRegisters>(*camera_);
        xml_ = vctest::readDescription(*camera_);
        // The device works through the adapter, so the adapter has to exist first and is released
        // only after the device.
        device_ = genapiport::newRegisterDevice(*registers_);
        gc_ = arv_gc_new(device_, xml_.data(), xml_.size());
        ASSERT_NE(gc_, nullptr);
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp stopped early, hence the null checks. The node map goes
        // before the device it reads through; the adapter and the camera follow when the members
        // are destroyed.
        if (gc_ != nullptr)
            g_object_unref(gc_);
        if (device_ != nullptr)
            g_object_unref(device_);
    }

    ArvGcNode* node(const char* name)
    {
        ArvGcNode* found = arv_gc_get_node(gc_, name);
        // A missing name is recorded as a nonfatal failure and null is still returned, so the
        // caller carries on. The node belongs to the node map and must not be unreferenced.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The feature's value as text, or "error: ..." when it does not read.
    std::string value(const char* name)
    {
        // Looks the node up directly instead of through node(), so that a missing name becomes
        // part of the returned text rather than a failure of its own.
        ArvGcNode* n = arv_gc_get_node(gc_, name);
        if (n == nullptr)
            return std::string("error: no node ") + name;
        GError* error = nullptr;
        std::string text;
        // A command has no value to read, and it is not executed here.
        if (ARV_IS_GC_COMMAND(n)) {
            // Enumerations must be tested before integers, because Aravis enumerations also
            // implement the integer interface; PixelFormat would otherwise risk being read as a
            // number instead of "Mono8".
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
            // The maximum is read only for its error, so a feature whose limit cannot be evaluated
            // also counts as unreadable. It is skipped after a failed read because a GError that
            // is already set must not be passed on to another call.
            if (error == nullptr)
                arv_gc_float_get_max(ARV_GC_FLOAT(n), &error);
            char buffer[64];
            // %g keeps six significant digits and drops trailing zeros: 30.0 gives "30" and 12.5
            // gives "12.5", while 1000000 would give "1e+06".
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
            // Replaces whatever the branch produced, such as the "false" or empty text left by a
            // failed read.
            text = std::string("error: ") + error->message;
            g_error_free(error);
        }
        return text;
    }

    // The features under a category, depth first.
    void collect(const char* category, std::vector<std::string>& features)
    {
        ArvGcNode* n = node(category);
        // The assertion leaves only this call. In a nested call the outer loop goes on, and the
        // test's ASSERT_NO_FATAL_FAILURE stops it afterwards.
        ASSERT_TRUE(n != nullptr && ARV_IS_GC_CATEGORY(n)) << category;
        for (const GSList* item = arv_gc_category_get_features(ARV_GC_CATEGORY(n)); item != nullptr;
             item = item->next) {
            const char* name = static_cast<const char*>(item->data);
            // A name without a node is still collected as a feature, so value() later reports it
            // as "error: no node".
            ArvGcNode* child = arv_gc_get_node(gc_, name);
            if (child != nullptr && ARV_IS_GC_CATEGORY(child))
                collect(name, features);
            else
                features.emplace_back(name);
        }
    }

    std::unique_ptr<vctest::Handle> camera_;
    std::unique_ptr<CameraRegisters> registers_;
    std::string xml_;
    ArvDevice* device_ = nullptr;
    ArvGc* gc_ = nullptr;
};

TEST_F(VirtualCameraAravis, EveryFeatureUnderRootReads)
{
    std::vector<std::string> features;
    ASSERT_NO_FATAL_FAILURE(collect("Root", features));
    // The lower bound keeps an empty or cut-off walk from passing the loop below without checking
    // anything.
    EXPECT_GE(features.size(), 25u);
    for (const std::string& feature : features)
        EXPECT_EQ(value(feature.c_str()).rfind("error", 0), std::string::npos)
            << feature << ": " << value(feature.c_str());

    // These are start values, some of them linked: PayloadSize is 640 * 480 * 1 byte for Mono8 =
    // 307200.
    const std::pair<const char*, const char*> expected[] = {
        {"DeviceVendorName", "QZ Vision 01"},
        {"DeviceSerialNumber", "QZV-0001"},
        {"DeviceUserID", "VirtualCam01"},
        {"DeviceTLType", "GigEVision"},
        {"Width", "640"},
        {"Height", "480"},
        {"PixelFormat", "Mono8"},
        {"TestPattern", "GreyDiagonalRampMoving"},
        {"AcquisitionMode", "Continuous"},
        {"AcquisitionFrameRateEnable", "true"},
        {"AcquisitionFrameRate", "30"},
        {"ExposureTime", "10000"},
        {"PayloadSize", "307200"},
        {"GevTimestampTickFrequency", "100000000"},
        {"TLParamsLocked", "0"},
        {"Gain", "0"},
        {"DeviceTemperature", "40"},
        {"TriggerSelector", "FrameStart"},
        {"TriggerMode", "Off"},
        {"TriggerSource", "Software"},
        {"AcquisitionFrameCount", "1"},
        {"GevSCPSPacketSize", "1500"},
        {"GevSCPD", "0"},
        {"GevCurrentIPAddress", "3232261121"},      // 192.168.100.1
        {"GevCurrentSubnetMask", "4294967040"},     // 255.255.255.0
        {"GevCurrentDefaultGateway", "3232261374"}, // 192.168.100.254
        {"GevMACAddress", "2548425555969"},         // 02:51:5A:00:00:01
    };
    for (const auto& [feature, text] : expected)
        EXPECT_EQ(value(feature), text) << feature;
}

TEST_F(VirtualCameraAravis, PacketSizeKeepsTheRegistersOtherBits)
{
    // "Do not fragment" (bit 30) stays when the size changes through its
    // masked field.
    ASSERT_EQ(camera_->setReg(QZV_REG_STREAM_PACKET_SIZE, 0x40000000u | 1500u), 0);
    GError* error = nullptr;
    arv_gc_integer_set_value(ARV_GC_INTEGER(node("GevSCPSPacketSize")), 8000, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    // The register goes from 0x400005DC to 0x40001F40: the size changes and bit 30 stays. It is
    // checked at the camera first, then through the node map.
    EXPECT_EQ(camera_->reg(QZV_REG_STREAM_PACKET_SIZE), 0x40000000u | 8000u);
    EXPECT_EQ(value("GevSCPSPacketSize"), "8000");
}

TEST_F(VirtualCameraAravis, WritesThroughTheNodeMapReachTheCamera)
{
    // One error variable serves all the calls, so each must be proved null before the next one
    // uses it.
    GError* error = nullptr;
    arv_gc_feature_node_set_value_from_string(ARV_GC_FEATURE_NODE(node("PixelFormat")), "RGB8", &error);
    ASSERT_EQ(error, nullptr) << error->message;
    arv_gc_integer_set_value(ARV_GC_INTEGER(node("Width")), 100, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    arv_gc_integer_set_value(ARV_GC_INTEGER(node("OffsetX")), 7, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    // RGB8 takes 3 bytes per pixel: 100 * 480 * 3 = 144000. The offset of 7 does not change the
    // payload but lowers the largest width by 7.
    EXPECT_EQ(value("PayloadSize"), "144000");
    EXPECT_EQ(arv_gc_integer_get_max(ARV_GC_INTEGER(node("Width")), nullptr), QZV_WIDTH_MAX - 7);
    CameraIntValue payload{};
    ASSERT_EQ(CC(QZ_CC_GetIntValueEx)(camera_->get(), "PayloadSize", &payload), 0);
    EXPECT_EQ(payload.currentValue, 144000u);

    arv_gc_float_set_value(ARV_GC_FLOAT(node("AcquisitionFrameRate")), 12.5, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    arv_gc_string_set_value(ARV_GC_STRING(node("DeviceUserID")), "Aravis", &error);
    ASSERT_EQ(error, nullptr) << error->message;
    EXPECT_EQ(value("AcquisitionFrameRate"), "12.5");
    // A fresh listing must show the new name, so the write has reached more than the node map.
    EXPECT_STREQ(vctest::enumerate()[0].gigeUserDefinedName, "Aravis");

    // Commands pause and resume a running acquisition.
    ASSERT_EQ(CC(QZ_CC_StartGrabbingEx)(camera_->get(), 0), 0);
    arv_gc_command_execute(ARV_GC_COMMAND(node("AcquisitionStop")), &error);
    ASSERT_EQ(error, nullptr) << error->message;
    std::vector<uint8_t> frame(144000);
    CameraFrameInfo info{};
    EXPECT_EQ(CC(QZ_CC_GetOneFrameTimeout)(camera_->get(), frame.data(), 144000, &info, 50), QZ_CAMERA_ERR_NO_DATA);
    arv_gc_command_execute(ARV_GC_COMMAND(node("AcquisitionStart")), &error);
    ASSERT_EQ(error, nullptr) << error->message;
    EXPECT_EQ(CC(QZ_CC_GetOneFrameTimeout)(camera_->get(), frame.data(), 144000, &info, 2000), 0);

    // The lock shows in the node map and the camera enforces it.
    arv_gc_integer_set_value(ARV_GC_INTEGER(node("TLParamsLocked")), 1, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    EXPECT_TRUE(arv_gc_feature_node_is_locked(ARV_GC_FEATURE_NODE(node("Width")), nullptr));
    EXPECT_TRUE(arv_gc_feature_node_is_locked(ARV_GC_FEATURE_NODE(node("PixelFormat")), nullptr));
    arv_gc_integer_set_value(ARV_GC_INTEGER(node("Width")), 200, &error);
    EXPECT_NE(error, nullptr);
    // The refused write leaves an error set; it is freed here, and the width must still be the 100
    // written earlier, not 200.
    g_clear_error(&error);
    EXPECT_EQ(value("Width"), "100");
}

} // namespace
