// The descriptions served by the system and interface ports, as a GenApi
// engine sees them: Aravis builds a node map from the bytes read back through
// each port, and the two constant interface features read as they always
// have.
#include <arv.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/Producer.h"
#include "support/Tree.h"

using namespace GenTL;

namespace {

// A string feature's value, or a description of why there is none.
std::string stringFeature(ArvGc* gc, const char* name)
{
    ArvGcNode* node = arv_gc_get_node(gc, name);
    if (node == nullptr)
        return std::string("<no node ") + name + ">";
    if (!ARV_IS_GC_STRING(node))
        return std::string("<") + name + " is no string>";
    GError* error = nullptr;
    const char* value = arv_gc_string_get_value(ARV_GC_STRING(node), &error);
    if (error != nullptr) {
        const std::string message = std::string("<error: ") + error->message + ">";
        g_error_free(error);
        return message;
    }
    return value != nullptr ? value : "<null>";
}

// The names a category lists, separated by blanks.
std::string categoryFeatures(ArvGc* gc, const char* name)
{
    ArvGcNode* node = arv_gc_get_node(gc, name);
    if (node == nullptr || !ARV_IS_GC_CATEGORY(node))
        return std::string("<no category ") + name + ">";
    std::string names;
    for (const GSList* item = arv_gc_category_get_features(ARV_GC_CATEGORY(node)); item != nullptr;
         item = item->next)
        names += (names.empty() ? "" : " ") + std::string(static_cast<const char*>(item->data));
    return names;
}

class AravisParse : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GENTL(GCInitLib)(), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(TLOpen)(&system_), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(TLOpenInterface)(system_, "GigE Vision", &iface_), GC_ERR_SUCCESS);
    }
    void TearDown() override { EXPECT_EQ(GENTL(TLClose)(system_), GC_ERR_SUCCESS); }

    PORT_HANDLE port() const { return GetParam() ? system_ : iface_; }

    TL_HANDLE system_ = nullptr;
    IF_HANDLE iface_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Ports, AravisParse, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "System" : "Interface";
                         });

TEST_P(AravisParse, ServedDocumentBuildsTheInterfaceNodeMap)
{
    const std::string document = qztest::readPortDocument(port());
    ASSERT_FALSE(document.empty());
    ArvGc* gc = arv_gc_new(nullptr, document.data(), document.size());
    ASSERT_NE(gc, nullptr);
    EXPECT_EQ(stringFeature(gc, "InterfaceVersion"), "V1.0.0_211223");
    EXPECT_EQ(stringFeature(gc, "InterfaceVendorName"), "QZ");
    const std::string root = categoryFeatures(gc, "Root");
    EXPECT_EQ(root.substr(root.rfind(' ') + 1), "InterfaceControl");
    EXPECT_EQ(categoryFeatures(gc, "InterfaceControl"), "InterfaceVersion InterfaceVendorName");
    ArvGcNode* version = arv_gc_get_node(gc, "InterfaceVersion");
    ASSERT_TRUE(version != nullptr && ARV_IS_GC_FEATURE_NODE(version));
    EXPECT_STREQ(arv_gc_feature_node_get_display_name(ARV_GC_FEATURE_NODE(version)), "Interface Version");
    EXPECT_EQ(arv_gc_feature_node_get_imposed_access_mode(ARV_GC_FEATURE_NODE(version)), ARV_GC_ACCESS_MODE_RO);
    // Neither is a feature of the standard naming.
    for (const char* name : {"InterfaceVersion", "InterfaceVendorName"}) {
        ArvGcNode* node = arv_gc_get_node(gc, name);
        ASSERT_TRUE(node != nullptr && ARV_IS_GC_FEATURE_NODE(node)) << name;
        EXPECT_EQ(arv_gc_feature_node_get_name_space(ARV_GC_FEATURE_NODE(node)), ARV_GC_NAME_SPACE_CUSTOM) << name;
    }
    ArvGcNode* id = arv_gc_get_node(gc, "InterfaceID");
    ASSERT_TRUE(id != nullptr && ARV_IS_GC_FEATURE_NODE(id));
    EXPECT_EQ(arv_gc_feature_node_get_name_space(ARV_GC_FEATURE_NODE(id)), ARV_GC_NAME_SPACE_STANDARD);
    g_object_unref(gc);
}

} // namespace
