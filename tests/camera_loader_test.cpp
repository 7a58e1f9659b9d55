// Where the producer finds the camera library and what it says when it
// cannot: the library beside the producer comes first, the consumer's current
// folder is never searched, and a failed load names the loader's reason.
// Each case loads a copy of the producer from a scratch folder and runs from
// another one.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "support/Producer.h"
#include "support/ScratchFolder.h"
#include "support/Tree.h"

using namespace GenTL;

namespace {

constexpr GC_ERROR kCameraLibraryMissing = static_cast<GC_ERROR>(0x8000000cu);
constexpr const char* kLibrary = "libQzCameraControl.so";
constexpr const char* kProducer = "QzProducerGEV.cti";

// An ELF header of the other word size than this build's.
std::string otherClassElfHeader()
{
    std::string bytes(64, '\0');
    bytes[0] = 0x7f;
    bytes[1] = 'E';
    bytes[2] = 'L';
    bytes[3] = 'F';
    bytes[4] = sizeof(void*) == 8 ? 1 : 2; // ELFCLASS32 : ELFCLASS64
    bytes[5] = 1;                          // little-endian
    bytes[6] = 1;                          // current version
    return bytes;
}

struct LastError {
    GC_ERROR code = 0;
    std::string text;
};

LastError lastError()
{
    LastError e;
    char text[1024];
    size_t size = sizeof text;
    EXPECT_EQ(GENTL(GCGetLastError)(&e.code, text, &size), GC_ERR_SUCCESS);
    e.text = text;
    return e;
}

std::string resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

// A copy of the producer in `producerFolder`, loaded by the tests' GENTL
// calls, while the current folder is `currentFolder`.
class CameraLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(producerFolder.path().empty());
        ASSERT_FALSE(currentFolder.path().empty());
        ASSERT_TRUE(producerFolder.copy(qztest::binPath(kProducer), kProducer));
        qztest::useProducerAt(producerFolder.file(kProducer));
        ASSERT_EQ(chdir(currentFolder.path().c_str()), 0);
    }

    void TearDown() override { EXPECT_EQ(chdir(QZ_BIN_DIR), 0); }

    qztest::ScratchFolder producerFolder;
    qztest::ScratchFolder currentFolder;
};

struct LoadFailure {
    const char* name;
    // What is put beside the producer as the camera library.
    std::function<bool(const qztest::ScratchFolder&)> plant;
    const char* reason;
};

void PrintTo(const LoadFailure& failure, std::ostream* out) { *out << failure.name; }

class CameraLoaderFailure : public CameraLoader, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(CameraLoaderFailure, GivesTheLoadersReasonInTheLastError)
{
    ASSERT_TRUE(GetParam().plant(producerFolder));
    EXPECT_EQ(GENTL(GCInitLib)(), kCameraLibraryMissing);
    const LastError e = lastError();
    EXPECT_EQ(e.code, kCameraLibraryMissing);
    EXPECT_NE(e.text.find("GCInitLib failed"), std::string::npos) << e.text;
    EXPECT_NE(e.text.find(GetParam().reason), std::string::npos) << e.text;
    // Nothing but the camera library needs it: the producer still answers,
    // and a later success does not repeat the reason.
    TL_HANDLE system = nullptr;
    EXPECT_EQ(GENTL(TLOpen)(&system), GC_ERR_SUCCESS);
    EXPECT_EQ(GENTL(TLClose)(nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(lastError().text.find(GetParam().reason), std::string::npos);
    EXPECT_EQ(GENTL(TLClose)(system), GC_ERR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Loader, CameraLoaderFailure,
    ::testing::Values(
        LoadFailure{"LibraryMissing", [](const qztest::ScratchFolder&) { return true; },
                    "libQzCameraControl.so: cannot open shared object file"},
        LoadFailure{"WrongArchitecture",
                    [](const qztest::ScratchFolder& folder) { return folder.write(kLibrary, otherClassElfHeader()); },
                    "wrong ELF class"},
        LoadFailure{"MissingSymbol",
                    [](const qztest::ScratchFolder& folder) { return folder.copy(QZ_UNRESOLVED_LIBRARY, kLibrary); },
                    "undefined symbol: qz_test_function_nobody_defines"}),
    [](const ::testing::TestParamInfo<LoadFailure>& info) { return std::string(info.param.name); });

TEST_F(CameraLoader, FindsTheLibraryBesideItAndNeverInTheCurrentFolder)
{
    ASSERT_TRUE(producerFolder.copy(qztest::binPath(kLibrary), kLibrary));
    // A library planted in the consumer's current folder would fail to load.
    ASSERT_TRUE(currentFolder.copy(QZ_UNRESOLVED_LIBRARY, kLibrary));
    qztest::Tree tree;
    ASSERT_NO_FATAL_FAILURE(qztest::openDevice(tree));
    EXPECT_EQ(GENTL(TLClose)(tree.system), GC_ERR_SUCCESS);
}

TEST_F(CameraLoader, MissingLibraryLoadsOncePutBesideTheProducer)
{
    EXPECT_EQ(GENTL(GCInitLib)(), kCameraLibraryMissing);
    ASSERT_TRUE(producerFolder.copy(qztest::binPath(kLibrary), kLibrary));
    EXPECT_EQ(GENTL(GCInitLib)(), GC_ERR_SUCCESS);
    qztest::Tree tree;
    ASSERT_NO_FATAL_FAILURE(qztest::openDevice(tree));
    EXPECT_EQ(GENTL(TLClose)(tree.system), GC_ERR_SUCCESS);
}

TEST_F(CameraLoader, WithoutALibraryBesideItTheLoadersSearchServes)
{
    // A library the process has loaded answers the loader's search by name.
    ASSERT_NE(dlopen(qztest::binPath(kLibrary).c_str(), RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();
    qztest::Tree tree;
    ASSERT_NO_FATAL_FAILURE(qztest::openDevice(tree));
    EXPECT_EQ(GENTL(TLClose)(tree.system), GC_ERR_SUCCESS);
}

TEST_F(CameraLoader, IncompleteLibraryLoadsAndItsMissingOperationsFail)
{
    ASSERT_TRUE(producerFolder.copy(qztest::binPath("partial/libQzCameraControl.so"), kLibrary));
    qztest::Tree tree;
    ASSERT_NO_FATAL_FAILURE(qztest::openDevice(tree));
    // No QZ_CC_ReadMemory: register access and the description URL fail.
    uint32_t value = 0;
    size_t size = sizeof value;
    EXPECT_EQ(GENTL(GCReadPort)(tree.device, 0, &value, &size), GC_ERR_ACCESS_DENIED);
    ASSERT_EQ(GENTL(DevGetPort)(tree.device, &tree.remotePort), GC_ERR_SUCCESS);
    char url[256];
    size = sizeof url;
    EXPECT_EQ(GENTL(GCGetPortURL)(tree.remotePort, url, &size), GC_ERR_NOT_AVAILABLE);
    // No QZ_CC_GetIntValueEx: the payload size is not available.
    ASSERT_EQ(GENTL(DevOpenDataStream)(tree.device, "Stream0", &tree.stream), GC_ERR_SUCCESS);
    size_t payload = 0;
    size = sizeof payload;
    EXPECT_EQ(GENTL(DSGetInfo)(tree.stream, STREAM_INFO_PAYLOAD_SIZE, nullptr, &payload, &size),
              GC_ERR_NOT_AVAILABLE);
    // No QZ_CC_StartGrabbingEx: starting the acquisition is refused.
    BUFFER_HANDLE buffer = nullptr;
    ASSERT_EQ(GENTL(DSAllocAndAnnounceBuffer)(tree.stream, 4096, nullptr, &buffer), GC_ERR_SUCCESS);
    EXPECT_EQ(GENTL(DSStartAcquisition)(tree.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_ABORT);
    // Nothing stays of the failed start: the stream is idle.
    EXPECT_EQ(GENTL(DSStopAcquisition)(tree.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE);
    bool8_t grabbing = 1;
    size = sizeof grabbing;
    EXPECT_EQ(GENTL(DSGetInfo)(tree.stream, STREAM_INFO_IS_GRABBING, nullptr, &grabbing, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(grabbing, 0);
    EXPECT_EQ(GENTL(TLClose)(tree.system), GC_ERR_SUCCESS);
}

struct LinkCase {
    const char* name;
    bool relative; // dlopen "./QzProducerGEV.cti" from the link's folder, else its absolute path
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class ProducerThroughLink : public CameraLoader, public ::testing::WithParamInterface<LinkCase> {};

// Loaded through a symbolic link, the producer takes the camera library
// beside its real file, never one planted beside the link, and names the
// real file as its path.
TEST_P(ProducerThroughLink, TakesTheCameraLibraryBesideTheRealFile)
{
    qztest::ScratchFolder linkFolder;
    ASSERT_FALSE(linkFolder.path().empty());
    ASSERT_TRUE(producerFolder.copy(qztest::binPath(kLibrary), kLibrary));
    // The library beside the link would fail to load.
    ASSERT_TRUE(linkFolder.copy(QZ_UNRESOLVED_LIBRARY, kLibrary));
    const std::string target = producerFolder.file(kProducer);
    ASSERT_EQ(symlink(target.c_str(), linkFolder.file(kProducer).c_str()), 0);
    if (GetParam().relative) {
        ASSERT_EQ(chdir(linkFolder.path().c_str()), 0);
        qztest::useProducerAt(std::string("./") + kProducer);
        (void)qztest::gentl();
        ASSERT_EQ(chdir(currentFolder.path().c_str()), 0);
    } else {
        qztest::useProducerAt(linkFolder.file(kProducer));
    }

    EXPECT_EQ(GENTL(GCInitLib)(), GC_ERR_SUCCESS) << lastError().text;
    char path[PATH_MAX];
    size_t size = sizeof path;
    ASSERT_EQ(GENTL(GCGetInfo)(TL_INFO_PATHNAME, nullptr, path, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(path), resolved(target));
    qztest::Tree tree;
    ASSERT_NO_FATAL_FAILURE(qztest::openDevice(tree));
    EXPECT_EQ(GENTL(TLClose)(tree.system), GC_ERR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Loader, ProducerThroughLink,
                         ::testing::Values(LinkCase{"AbsolutePath", false}, LinkCase{"RelativePath", true}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// Loaded by a path relative to the current folder, the producer keeps
// naming and using its own folder after the consumer changes folder, even to
// one that holds another file of the same name.
TEST(ProducerLoadedRelative, KeepsItsPathAndFolderAfterChdir)
{
    ASSERT_EQ(chdir(QZ_BIN_DIR), 0);
    qztest::useProducerAt(std::string("./") + kProducer);
    const std::string expected = resolved(qztest::binPath(kProducer));
    (void)qztest::gentl();
    qztest::ScratchFolder elsewhere;
    ASSERT_TRUE(elsewhere.copy(qztest::binPath(kProducer), kProducer));
    ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);

    char path[PATH_MAX];
    size_t size = sizeof path;
    ASSERT_EQ(GENTL(GCGetInfo)(TL_INFO_PATHNAME, nullptr, path, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(path), expected);
    EXPECT_EQ(GENTL(GCInitLib)(), GC_ERR_SUCCESS);
    EXPECT_EQ(chdir(QZ_BIN_DIR), 0);
}

// A consumer may unload the producer without GCCloseLib while a stream
// still acquires: the acquisition thread goes on running in the producer's
// code, which therefore stays mapped, and the handles stay valid.
TEST(ProducerUnload, DlcloseWhileAcquiringLeavesTheProducerRunning)
{
    qztest::Tree tree;
    ASSERT_NO_FATAL_FAILURE(qztest::openStream(tree));
    for (int i = 0; i < 4; ++i) {
        BUFFER_HANDLE buffer = nullptr;
        ASSERT_EQ(GENTL(DSAllocAndAnnounceBuffer)(tree.stream, 1 << 20, nullptr, &buffer), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(DSQueueBuffer)(tree.stream, buffer), GC_ERR_SUCCESS);
    }
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GENTL(GCRegisterEvent)(tree.stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(DSStartAcquisition)(tree.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    ASSERT_EQ(GENTL(EventGetData)(event, &data, &size, 5000), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(DSQueueBuffer)(tree.stream, data.BufferHandle), GC_ERR_SUCCESS);

    // Drop every reference the process holds: this one and the tests' own.
    const std::string path = qztest::binPath(kProducer);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    dlclose(handle);
    dlclose(handle);
    // The acquisition thread keeps filling and delivering buffers meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr) << "the producer was unmapped";
    size = sizeof data;
    EXPECT_EQ(GENTL(EventGetData)(event, &data, &size, 5000), GC_ERR_SUCCESS);
    EXPECT_EQ(GENTL(DSStopAcquisition)(tree.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(GENTL(TLClose)(tree.system), GC_ERR_SUCCESS);
}

} // namespace
