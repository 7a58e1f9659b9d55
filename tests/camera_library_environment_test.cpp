// The camera library's environment as a fresh process sees it: when it opens
// its GigE module libQzGigeBackend.so (only when GigE cameras are asked for,
// only from its own folder), what it says when the module is missing or
// refused, and the lines it writes for settings it cannot use. The library
// reads its settings at first use, so each case loads it in a child process
// of its own with just that environment, and captures its standard error.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qzcamera/CameraApi.h"
#include "support/ElfFile.h"
#include "support/Producer.h"
#include "support/ScratchFolder.h"

namespace {

constexpr const char* kLibrary = "libQzCameraControl.so";
constexpr const char* kModule = "libQzGigeBackend.so";
constexpr bool kModuleBuilt = QZ_GIGE_MODULE_BUILT != 0;

// Every variable the library reads; a child starts with none of them.
constexpr const char* kVariables[] = {"QZ_GIGE_CAMERAS", "QZ_GIGE_DISCOVERY", "QZ_VIRTUAL_CAMERAS",
                                      "QZ_VIRTUAL_FAIL"};

using Environment = std::vector<std::pair<const char*, const char*>>;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

struct ChildRun {
    bool exited = false;
    std::string report; // what the child's body returned
    std::string errors; // its standard error
};

// Runs `body` in a child process with `environment` as its only QZ_
// variables and `folder` as its current folder; captures its standard error.
ChildRun inChild(const Environment& environment, const std::string& folder, const std::function<std::string()>& body)
{
    ChildRun run;
    qztest::ScratchFolder output;
    if (output.path().empty())
        return run;
    const std::string reportFile = output.file("report"), errorFile = output.file("errors");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int errors = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (errors < 0 || dup2(errors, 2) < 0 || chdir(folder.c_str()) != 0)
            _exit(120);
        for (const char* name : kVariables)
            unsetenv(name);
        for (const auto& [name, value] : environment)
            setenv(name, value, 1);
        const std::string report = body();
        std::ofstream(reportFile, std::ios::binary) << report;
        std::fflush(stderr);
        _exit(0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return run;
    run.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.report = readFile(reportFile);
    run.errors = readFile(errorFile);
    return run;
}

// The files of the GigE module and of Aravis mapped into this process.
std::set<std::string> mappedGigeFiles()
{
    std::set<std::string> files;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string file = line.substr(slash);
        if (file.find(kModule) != std::string::npos || file.find("libaravis") != std::string::npos)
            files.insert(file);
    }
    return files;
}

// The child's body: loads the camera library at `library`, lists the
// cameras twice (as two device-list updates would) and reports the counts
// and the GigE files mapped: "devices=N devices=N | file file".
std::function<std::string()> listTwice(const std::string& library)
{
    return [library] {
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return std::string("dlopen failed: ") + dlerror();
        const auto enumerate = reinterpret_cast<PFN_QZ_CC_EnumDevices>(dlsym(handle, "QZ_CC_EnumDevices"));
        if (enumerate == nullptr)
            return std::string("no QZ_CC_EnumDevices");
        std::string report;
        static CameraDeviceList list;
        for (int i = 0; i < 2; ++i) {
            const int result = enumerate(QZ_CAMERA_TLAYER_GIGE, &list);
            report += result == 0 ? "devices=" + std::to_string(list.deviceCount) + " " : "failed ";
        }
        report += "|";
        for (const std::string& file : mappedGigeFiles())
            report += " " + file;
        return report;
    };
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

std::string devices(unsigned count)
{
    const std::string one = "devices=" + std::to_string(count) + " ";
    return one + one + "|";
}

// ---- When the module is opened ---------------------------------------------------

struct Setting {
    const char* name;
    Environment environment;
    unsigned devices;     // at each of the two listings
    bool moduleOpened;    // the module and Aravis are mapped afterwards
    // Lines (or their beginnings) on standard error, each as often as it is
    // given here (once per entry) although the cameras are listed twice.
    std::vector<std::string> warnings;
    std::vector<std::string> absent; // never on standard error
};

void PrintTo(const Setting& setting, std::ostream* out) { *out << setting.name; }

class CameraLibrarySettings : public ::testing::TestWithParam<Setting> {};

TEST_P(CameraLibrarySettings, WarnOncePerEntryAndOpenTheModuleOnlyWhenAsked)
{
    const Setting& s = GetParam();
    if (s.moduleOpened && !kModuleBuilt)
        GTEST_SKIP() << "built without the GigE backend";
    const ChildRun run = inChild(s.environment, QZ_BIN_DIR, listTwice(qztest::binPath(kLibrary)));
    ASSERT_TRUE(run.exited) << run.errors;
    const std::string report = run.report;
    EXPECT_EQ(report.substr(0, report.find('|') + 1), devices(s.devices)) << report;
    EXPECT_EQ(report.find(kModule) != std::string::npos, s.moduleOpened) << report;
    EXPECT_EQ(report.find("libaravis") != std::string::npos, s.moduleOpened) << report;
    if (s.moduleOpened) {
        EXPECT_NE(report.find(resolved(qztest::binPath(kModule))), std::string::npos) << report;
    }
    for (const std::string& warning : std::set<std::string>(s.warnings.begin(), s.warnings.end())) {
        const size_t expected = static_cast<size_t>(std::count(s.warnings.begin(), s.warnings.end(), warning));
        EXPECT_EQ(occurrences(run.errors, "libQzCameraControl: " + warning), expected)
            << warning << "\nstandard error:\n"
            << run.errors;
    }
    // Nothing but the expected lines.
    EXPECT_EQ(occurrences(run.errors, "libQzCameraControl: "), s.warnings.size()) << run.errors;
    for (const std::string& part : s.absent)
        EXPECT_EQ(run.errors.find(part), std::string::npos) << part << "\n" << run.errors;
}

// A listed loopback address with no camera behind it: one discovery request
// to this host, which nothing answers.
constexpr const char* kSilent = "127.0.0.1";

INSTANTIATE_TEST_SUITE_P(
    Environment, CameraLibrarySettings,
    ::testing::Values(
        Setting{"Nothing", {}, 1, false, {}, {}},
        Setting{"EmptyVariables", {{"QZ_GIGE_CAMERAS", ""}, {"QZ_GIGE_DISCOVERY", ""}}, 1, false, {}, {}},
        Setting{"DiscoveryOff", {{"QZ_GIGE_DISCOVERY", "0"}}, 1, false, {}, {}},
        Setting{"ThreeVirtualCameras", {{"QZ_VIRTUAL_CAMERAS", "3"}}, 3, false, {}, {}},
        Setting{"DiscoveryNotOne",
                {{"QZ_GIGE_DISCOVERY", "yes"}},
                1,
                false,
                {"QZ_GIGE_DISCOVERY='yes' ignored: only 1 turns broadcast discovery on"},
                {}},
        Setting{"NotAnAddress",
                {{"QZ_GIGE_CAMERAS", "notanip"}},
                1,
                true,
                {"QZ_GIGE_CAMERAS entry='notanip' ignored: not an IPv4 address"},
                {}},
        Setting{"AddressOutOfRange",
                {{"QZ_GIGE_CAMERAS", "300.1.1.1"}},
                1,
                true,
                {"QZ_GIGE_CAMERAS entry='300.1.1.1' ignored: not an IPv4 address"},
                {}},
        Setting{"EmptyEntriesAndAGoodOne",
                {{"QZ_GIGE_CAMERAS", ",127.0.0.1,,"}},
                1,
                true,
                // Three empty entries, each named; the good one is asked.
                {"QZ_GIGE_CAMERAS entry='' ignored: empty", "QZ_GIGE_CAMERAS entry='' ignored: empty",
                 "QZ_GIGE_CAMERAS entry='' ignored: empty",
                 "QZ_GIGE_CAMERAS entry='127.0.0.1' not listed: no GigE Vision camera answered there"},
                {}},
        Setting{"AddressWithoutCamera",
                {{"QZ_GIGE_CAMERAS", kSilent}},
                1,
                true,
                {"QZ_GIGE_CAMERAS entry='127.0.0.1' not listed: no GigE Vision camera answered there"},
                {}},
        Setting{"ZeroVirtualCamerasWithoutGige",
                {{"QZ_VIRTUAL_CAMERAS", "0"}},
                1,
                false,
                {"QZ_VIRTUAL_CAMERAS='0' ignored: 0 hides the virtual cameras only while GigE cameras are asked "
                 "for, and none are: QZ_GIGE_CAMERAS is unset or empty and QZ_GIGE_DISCOVERY is not 1; serving 1 "
                 "virtual camera"},
                {}},
        Setting{"ZeroVirtualCamerasWithNoUsableAddress",
                {{"QZ_VIRTUAL_CAMERAS", "0"}, {"QZ_GIGE_CAMERAS", "notanip"}},
                1,
                true,
                {"QZ_GIGE_CAMERAS entry='notanip' ignored: not an IPv4 address",
                 "QZ_VIRTUAL_CAMERAS='0' ignored: 0 hides the virtual cameras only while GigE cameras are asked "
                 "for, and QZ_GIGE_CAMERAS='notanip' names no usable IPv4 address; serving 1 virtual camera"},
                {"unset"}},
        Setting{"ZeroVirtualCamerasWithASilentAddress",
                {{"QZ_VIRTUAL_CAMERAS", "0"}, {"QZ_GIGE_CAMERAS", kSilent}},
                0,
                true,
                {"QZ_GIGE_CAMERAS entry='127.0.0.1' not listed: no GigE Vision camera answered there"},
                {"QZ_VIRTUAL_CAMERAS"}},
        Setting{"UnknownFailOperation",
                {{"QZ_VIRTUAL_FAIL", "QZ_CC_Frobnicate:3"}},
                1,
                false,
                {"QZ_VIRTUAL_FAIL entry='QZ_CC_Frobnicate:3' ignored: no such QZ_CC_ operation (the operations are "
                 "QZ_CC_EnumDevices, QZ_CC_EnumDevicesEx2, QZ_CC_CreateHandle, QZ_CC_DestroyHandle, "
                 "QZ_CC_OpenDevice, QZ_CC_CloseDevice, QZ_CC_IsDeviceAccessible, QZ_CC_ReadMemory, "
                 "QZ_CC_WriteMemory, QZ_CC_GetOneFrameTimeout, QZ_CC_StartGrabbing, QZ_CC_StopGrabbing, "
                 "QZ_CC_InvalidateNodes, QZ_CC_GetIntValueEx, QZ_CC_StartGrabbingEx, QZ_CC_StopGrabbingEx); no "
                 "failure scripted by it"},
                {}}),
    [](const ::testing::TestParamInfo<Setting>& info) { return std::string(info.param.name); });

// ---- Where the module is looked for ----------------------------------------------

struct Location {
    const char* name;
    // The camera library to load, given the scratch folder `links`.
    std::function<std::string(const qztest::ScratchFolder& links)> library;
};

void PrintTo(const Location& location, std::ostream* out) { *out << location.name; }

class GigeModuleLocation : public ::testing::TestWithParam<Location> {};

// The module beside the library's own file is opened, for the test variant
// in partial/ too, and through a link to the library the one beside the
// link's target, never one planted beside the link.
TEST_P(GigeModuleLocation, OpensTheModuleBesideTheLibrarysOwnFile)
{
    if (!kModuleBuilt)
        GTEST_SKIP() << "built without the GigE backend";
    qztest::ScratchFolder links;
    ASSERT_FALSE(links.path().empty());
    ASSERT_TRUE(links.copy(QZ_UNRESOLVED_LIBRARY, kModule));
    const std::string library = GetParam().library(links);
    ASSERT_FALSE(library.empty());
    const ChildRun run = inChild({{"QZ_GIGE_CAMERAS", kSilent}}, QZ_BIN_DIR, listTwice(library));
    ASSERT_TRUE(run.exited) << run.errors;
    EXPECT_NE(run.report.find(" " + resolved(qztest::binPath(kModule))), std::string::npos) << run.report;
    EXPECT_EQ(run.report.find(links.path()), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("libaravis"), std::string::npos) << run.report;
    EXPECT_EQ(run.errors.find("could not be loaded"), std::string::npos) << run.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Module, GigeModuleLocation,
    ::testing::Values(
        Location{"OutputFolder", [](const qztest::ScratchFolder&) { return qztest::binPath(kLibrary); }},
        Location{"PartialVariant",
                 [](const qztest::ScratchFolder&) { return qztest::binPath("partial/libQzCameraControl.so"); }},
        Location{"ThroughALink",
                 [](const qztest::ScratchFolder& links) {
                     const std::string link = links.file(kLibrary);
                     return symlink(qztest::binPath(kLibrary).c_str(), link.c_str()) == 0 ? link : std::string();
                 }}),
    [](const ::testing::TestParamInfo<Location>& info) { return std::string(info.param.name); });

// An ELF header of the other word size than this build's.
std::string otherClassElfHeader()
{
    std::string bytes(64, '\0');
    bytes[0] = 0x7f;
    bytes[1] = 'E';
    bytes[2] = 'L';
    bytes[3] = 'F';
    bytes[4] = sizeof(void*) == 8 ? 1 : 2; // ELFCLASS32 : ELFCLASS64
    bytes[5] = 1;
    bytes[6] = 1;
    return bytes;
}

struct Refusal {
    const char* name;
    // What is put beside the camera library's copy as the module.
    std::function<bool(const qztest::ScratchFolder&)> plant;
    const char* reason;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class GigeModuleRefused : public ::testing::TestWithParam<Refusal> {};

// A copy of the camera library in a scratch folder, run from another folder
// that holds a good module: the one beside the copy is missing or refused,
// which is said once with the path and the loader's reason, the one in the
// current folder is never taken, and the virtual camera stays.
TEST_P(GigeModuleRefused, NamesThePathTheReasonAndThePackage)
{
    if (!kModuleBuilt)
        GTEST_SKIP() << "built without the GigE backend (see NotBuiltIsSaidOnce)";
    qztest::ScratchFolder folder, current;
    ASSERT_FALSE(folder.path().empty());
    ASSERT_FALSE(current.path().empty());
    ASSERT_TRUE(folder.copy(qztest::binPath(kLibrary), kLibrary));
    ASSERT_TRUE(current.copy(qztest::binPath(kModule), kModule));
    ASSERT_TRUE(GetParam().plant(folder));
    const ChildRun run = inChild({{"QZ_GIGE_CAMERAS", kSilent}, {"QZ_VIRTUAL_CAMERAS", "0"}}, current.path(),
                                 listTwice(folder.file(kLibrary)));
    ASSERT_TRUE(run.exited) << run.errors;
    EXPECT_EQ(run.report, devices(1)) << "neither the module nor Aravis stays mapped";

    const std::string line = "libQzCameraControl: QZ_GIGE_CAMERAS is set, but the GigE backend " +
                             resolved(folder.path()) + "/" + kModule + " could not be loaded: ";
    EXPECT_EQ(occurrences(run.errors, line), 1u) << run.errors;
    const std::string said = run.errors.substr(0, run.errors.find('\n'));
    EXPECT_NE(said.find(GetParam().reason), std::string::npos) << said;
    EXPECT_NE(said.find("the GigE backend is installed by the package qzproducergev-gige"), std::string::npos)
        << said;
    EXPECT_EQ(occurrences(run.errors, "QZ_VIRTUAL_CAMERAS='0' ignored: 0 hides the virtual cameras only while GigE "
                                      "cameras are asked for, and the GigE backend could not be loaded"),
              1u)
        << run.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Module, GigeModuleRefused,
    ::testing::Values(
        Refusal{"Missing", [](const qztest::ScratchFolder&) { return true; }, "cannot open shared object file"},
        Refusal{"WrongArchitecture",
                [](const qztest::ScratchFolder& folder) { return folder.write(kModule, otherClassElfHeader()); },
                "wrong ELF class"},
        Refusal{"MissingSymbol",
                [](const qztest::ScratchFolder& folder) { return folder.copy(QZ_UNRESOLVED_LIBRARY, kModule); },
                "undefined symbol: qz_test_function_nobody_defines"},
        Refusal{"NoEntryPoint",
                [](const qztest::ScratchFolder& folder) { return folder.copy(qztest::binPath(kLibrary), kModule); },
                "undefined symbol: QzGigeBackendModule"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A build without Aravis for its target has no module to open.
TEST(GigeModuleAbsentFromTheBuild, NotBuiltIsSaidOnce)
{
    if (kModuleBuilt)
        GTEST_SKIP() << "built with the GigE backend";
    const ChildRun run = inChild({{"QZ_GIGE_CAMERAS", kSilent}}, QZ_BIN_DIR, listTwice(qztest::binPath(kLibrary)));
    ASSERT_TRUE(run.exited) << run.errors;
    EXPECT_EQ(run.report, devices(1));
    EXPECT_EQ(occurrences(run.errors, "libQzCameraControl: QZ_GIGE_CAMERAS is set, but the GigE backend was not built"),
              1u)
        << run.errors;
}

// ---- The module file ---------------------------------------------------------------

TEST(GigeModuleFile, ExportsOnlyItsEntryPointAndHasNoRunPath)
{
    if (!kModuleBuilt)
        GTEST_SKIP() << "built without the GigE backend";
    const qztest::ElfDynamicInfo elf = qztest::readElfDynamicInfo(qztest::binPath(kModule));
    ASSERT_TRUE(elf.valid);
    EXPECT_EQ(elf.definedGlobals, std::vector<std::string>{"QzGigeBackendModule"});
    EXPECT_EQ(elf.runpath, "");
    EXPECT_EQ(elf.rpath, "");
}

} // namespace
