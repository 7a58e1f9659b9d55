// What the built .cti is as a file: the names it exports, what it needs at
// run time and how it is linked.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "support/ElfFile.h"
#include "support/Producer.h"

namespace {

const std::set<std::string> kGenTL15Functions = {
    "GCGetInfo", "GCGetLastError", "GCInitLib", "GCCloseLib", "GCReadPort", "GCWritePort", "GCGetPortURL",
    "GCGetPortInfo", "GCRegisterEvent", "GCUnregisterEvent", "GCGetNumPortURLs", "GCGetPortURLInfo",
    "GCReadPortStacked", "GCWritePortStacked", "EventGetData", "EventGetDataInfo", "EventGetInfo", "EventFlush",
    "EventKill", "TLOpen", "TLClose", "TLGetInfo", "TLGetNumInterfaces", "TLGetInterfaceID", "TLGetInterfaceInfo",
    "TLOpenInterface", "TLUpdateInterfaceList", "IFClose", "IFGetInfo", "IFGetNumDevices", "IFGetDeviceID",
    "IFUpdateDeviceList", "IFGetDeviceInfo", "IFOpenDevice", "IFGetParentTL", "DevGetPort", "DevGetNumDataStreams",
    "DevGetDataStreamID", "DevOpenDataStream", "DevGetInfo", "DevClose", "DevGetParentIF", "DSAnnounceBuffer",
    "DSAllocAndAnnounceBuffer", "DSFlushQueue", "DSStartAcquisition", "DSStopAcquisition", "DSGetInfo",
    "DSGetBufferID", "DSClose", "DSRevokeBuffer", "DSQueueBuffer", "DSGetBufferInfo", "DSGetBufferChunkData",
    "DSGetParentDev", "DSGetNumBufferParts", "DSGetBufferPartInfo"};

qztest::ElfDynamicInfo producerFile()
{
    return qztest::readElfDynamicInfo(qztest::binPath("QzProducerGEV.cti"));
}

TEST(ProducerFile, ExportsExactlyTheGenTL15Functions)
{
    const qztest::ElfDynamicInfo elf = producerFile();
    ASSERT_TRUE(elf.valid);
    const std::set<std::string> exported(elf.definedGlobals.begin(), elf.definedGlobals.end());
    EXPECT_EQ(kGenTL15Functions.size(), 57u);
    EXPECT_EQ(exported, kGenTL15Functions);
}

TEST(ProducerFile, LaterStandardFunctionsAreAbsent)
{
    void* handle = dlopen(qztest::binPath("QzProducerGEV.cti").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const char* name : {"DSAnnounceCompositeBuffer", "DSGetBufferInfoStacked", "DSGetNumFlows",
                             "DSGetFlowInfo", "DSGetNumBufferSegments", "DSGetBufferSegmentInfo",
                             "DSGetBufferPartInfoStacked"})
        EXPECT_EQ(dlsym(handle, name), nullptr) << name;
}

bool isAllowedRuntimeDependency(const std::string& name)
{
    static const char* const prefixes[] = {
        "libc.so", "libstdc++.so", "libgcc_s.so", "libm.so", "libdl.so", "libpthread.so", "ld-linux",
        // Sanitizer runtimes of the instrumented builds.
        "libasan.so", "libubsan.so", "libtsan.so", "liblsan.so"};
    return std::any_of(std::begin(prefixes), std::end(prefixes),
                       [&](const char* prefix) { return name.rfind(prefix, 0) == 0; });
}

TEST(ProducerFile, DependsOnlyOnTheSystemRuntime)
{
    const qztest::ElfDynamicInfo elf = producerFile();
    ASSERT_TRUE(elf.valid);
    for (const std::string& needed : elf.needed)
        EXPECT_TRUE(isAllowedRuntimeDependency(needed)) << needed;
    // The camera library is loaded at run time, never linked.
    EXPECT_EQ(std::count(elf.needed.begin(), elf.needed.end(), "libQzCameraControl.so"), 0);
}

// No run path, so the loader never searches the consumer's current folder
// for the producer's dependencies; never unmapped, since its threads may
// outlive the consumer's dlclose.
TEST(ProducerFile, LinkedSymbolicWithoutRunPathAndNeverUnloaded)
{
    const qztest::ElfDynamicInfo elf = producerFile();
    ASSERT_TRUE(elf.valid);
    EXPECT_TRUE(elf.symbolic);
    EXPECT_EQ(elf.runpath, "");
    EXPECT_EQ(elf.rpath, "");
    EXPECT_TRUE(elf.nodelete);
}

} // namespace
