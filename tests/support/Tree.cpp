/*
 * Opens GenTL modules from the system down to a stream, each function first running the one above
 * it and storing its handle in the shared Tree. The calls go through the loaded producer's
 * function table.
 */
#include "support/Tree.h"

#include <gtest/gtest.h>

namespace qztest {

void openSystem(Tree& tree)
{
    ASSERT_EQ(GENTL(GCInitLib)(), GenTL::GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(TLOpen)(&tree.system), GenTL::GC_ERR_SUCCESS);
}

void openInterface(Tree& tree)
{
    // A failed ASSERT returns just from the function it stands in, so each nested step is wrapped
    // to stop this one too.
    ASSERT_NO_FATAL_FAILURE(openSystem(tree));
    ASSERT_EQ(GENTL(TLOpenInterface)(tree.system, "GigE Vision", &tree.iface), GenTL::GC_ERR_SUCCESS);
    bool8_t changed = 0;
    ASSERT_EQ(GENTL(IFUpdateDeviceList)(tree.iface, &changed, 1000), GenTL::GC_ERR_SUCCESS);
}

std::string deviceIdAt(GenTL::IF_HANDLE iface, uint32_t index)
{
    // Zero filling makes a call that writes nothing yield an empty string, which openDevice then
    // rejects. EXPECT is used because ASSERT needs a function returning void.
    char id[256] = {};
    size_t size = sizeof id;
    EXPECT_EQ(GENTL(IFGetDeviceID)(iface, index, id, &size), GenTL::GC_ERR_SUCCESS);
    return id;
}

void openDevice(Tree& tree, uint32_t index, GenTL::DEVICE_ACCESS_FLAGS flags)
{
    ASSERT_NO_FATAL_FAILURE(openInterface(tree));
    tree.deviceId = deviceIdAt(tree.iface, index);
    ASSERT_FALSE(tree.deviceId.empty());
    ASSERT_EQ(GENTL(IFOpenDevice)(tree.iface, tree.deviceId.c_str(), flags, &tree.device), GenTL::GC_ERR_SUCCESS);
}

void openStream(Tree& tree, uint32_t deviceIndex)
{
    ASSERT_NO_FATAL_FAILURE(openDevice(tree, deviceIndex));
    ASSERT_EQ(GENTL(DevOpenDataStream)(tree.device, "Stream0", &tree.stream), GenTL::GC_ERR_SUCCESS);
}

std::string readPortDocument(GenTL::PORT_HANDLE port)
{
    using namespace GenTL;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    uint64_t address = 0;
    size_t size = sizeof address;
    EXPECT_EQ(GENTL(GCGetPortURLInfo)(port, 0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size),
              GC_ERR_SUCCESS);
    uint64_t length = 0;
    // size is both input and output, so it is set again before each call.
    size = sizeof length;
    EXPECT_EQ(GENTL(GCGetPortURLInfo)(port, 0, URL_INFO_FILE_SIZE, &type, &length, &size), GC_ERR_SUCCESS);
    std::string document(static_cast<std::size_t>(length), '\0');
    size = document.size();
    EXPECT_EQ(GENTL(GCReadPort)(port, address, document.data(), &size), GC_ERR_SUCCESS);
    return document;
}

} // namespace qztest
