// Frame rate and CPU of the producer on a GigE Vision camera, against Aravis's
// own arv-camera-test-0.8 on the same camera settings. Both grab from Aravis's
// fake camera on 127.0.0.1, each in a child process whose CPU time is taken
// from its resource usage. Run inside a network namespace holding only
// loopback (tests/gige/netns-run.sh), so that discovery stays on the machine.
//
//   qz-gige-benchmark [--seconds S]   (default 3 s per measurement)
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "GenTL.h"

extern char** environ;

namespace {

using namespace GenTL;
using Clock = std::chrono::steady_clock;

constexpr const char* kFakeCamera = "/usr/bin/arv-fake-gv-camera-0.8";
constexpr const char* kCameraTest = "/usr/bin/arv-camera-test-0.8";
constexpr uint64_t kWidth = 0x100, kHeight = 0x104, kFramePeriod = 0x138, kPacketSize = 0x0D04;

struct Config {
    uint32_t width, height, packetSize, fps;
};

struct Result {
    double fps = 0;
    double cpu = 0; // CPU seconds per wall second
    bool ok = false;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

pid_t spawn(const std::vector<std::string>& args, int outFd)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
        posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// arv-camera-test for `window` seconds; the rate from its per-second lines
// (the first, partial one left out), CPU from its resource usage.
Result runCameraTest(const Config& c, double window)
{
    Result r;
    char path[] = "/tmp/qz-gige-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return r;
    const auto start = Clock::now();
    const pid_t pid = spawn({kCameraTest, "-w", std::to_string(c.width), "-h", std::to_string(c.height), "-f",
                             std::to_string(c.fps), "-i", std::to_string(c.packetSize), "-a"},
                            fd);
    if (pid < 0) {
        ::close(fd);
        return r;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(window + 1.5));
    ::kill(pid, SIGINT);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    FILE* out = fdopen(fd, "r");
    std::rewind(out);
    char line[256];
    std::vector<double> rates;
    while (std::fgets(line, sizeof line, out) != nullptr) {
        double rate = 0;
        if (std::sscanf(line, "%lf frames/s", &rate) == 1)
            rates.push_back(rate);
    }
    std::fclose(out);
    std::remove(path);
    if (rates.size() >= 2) {
        double sum = 0;
        for (size_t i = 1; i < rates.size(); ++i)
            sum += rates[i];
        r.fps = sum / static_cast<double>(rates.size() - 1);
        r.cpu = (seconds(usage.ru_utime) + seconds(usage.ru_stime)) / wall;
        r.ok = true;
    }
    return r;
}

// The producer side, in the child: open the camera, set it up, grab for
// `window` seconds after the first frame; writes "frames seconds" to `fd`.
int producerChild(const char* cti, const Config& c, double window, int fd)
{
#define LOAD(name) auto name = reinterpret_cast<P##name>(dlsym(lib, #name))
    void* lib = dlopen(cti, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
        return 2;
    LOAD(GCInitLib); LOAD(TLOpen); LOAD(TLOpenInterface); LOAD(IFUpdateDeviceList); LOAD(IFGetDeviceID);
    LOAD(IFOpenDevice); LOAD(DevGetPort); LOAD(GCWritePort); LOAD(DevOpenDataStream); LOAD(DSGetInfo);
    LOAD(DSAllocAndAnnounceBuffer); LOAD(DSQueueBuffer); LOAD(GCRegisterEvent); LOAD(DSStartAcquisition);
    LOAD(EventGetData); LOAD(DSStopAcquisition); LOAD(TLClose); LOAD(GCCloseLib);
#undef LOAD
    TL_HANDLE tl = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE dev = nullptr;
    PORT_HANDLE port = nullptr;
    DS_HANDLE ds = nullptr;
    EVENT_HANDLE event = nullptr;
    bool8_t changed = 0;
    char id[256] = {};
    size_t size = sizeof id;
    if (GCInitLib() != GC_ERR_SUCCESS || TLOpen(&tl) != GC_ERR_SUCCESS ||
        TLOpenInterface(tl, "GigE Vision", &iface) != GC_ERR_SUCCESS ||
        IFUpdateDeviceList(iface, &changed, 2000) != GC_ERR_SUCCESS || IFGetDeviceID(iface, 0, id, &size) != GC_ERR_SUCCESS ||
        IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &dev) != GC_ERR_SUCCESS || DevGetPort(dev, &port) != GC_ERR_SUCCESS)
        return 3;
    const auto write = [&](uint64_t address, uint32_t value) {
        uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        size_t n = 4;
        return GCWritePort(port, address, b, &n) == GC_ERR_SUCCESS;
    };
    if (!write(kWidth, c.width) || !write(kHeight, c.height) || !write(kFramePeriod, 1000000 / c.fps) ||
        !write(kPacketSize, c.packetSize))
        return 4;
    size_t payload = 0;
    size = sizeof payload;
    if (DevOpenDataStream(dev, "Stream0", &ds) != GC_ERR_SUCCESS ||
        DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, nullptr, &payload, &size) != GC_ERR_SUCCESS)
        return 5;
    for (int i = 0; i < 16; ++i) {
        BUFFER_HANDLE b = nullptr;
        if (DSAllocAndAnnounceBuffer(ds, payload, nullptr, &b) != GC_ERR_SUCCESS || DSQueueBuffer(ds, b) != GC_ERR_SUCCESS)
            return 6;
    }
    if (GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event) != GC_ERR_SUCCESS ||
        DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS)
        return 7;
    uint64_t frames = 0;
    Clock::time_point first{};
    double elapsed = 0;
    for (;;) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t n = sizeof data;
        if (EventGetData(event, &data, &n, 2000) != GC_ERR_SUCCESS)
            break;
        DSQueueBuffer(ds, data.BufferHandle);
        if (frames++ == 0)
            first = Clock::now();
        elapsed = std::chrono::duration<double>(Clock::now() - first).count();
        if (elapsed >= window)
            break;
    }
    DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
    TLClose(tl);
    GCCloseLib();
    dprintf(fd, "%llu %f\n", static_cast<unsigned long long>(frames > 0 ? frames - 1 : 0), elapsed);
    return 0;
}

Result runProducer(const char* cti, const Config& c, double window)
{
    Result r;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return r;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        _exit(producerChild(cti, c, window, pipeFds[1]));
    }
    ::close(pipeFds[1]);
    int status = 0;
    rusage usage{};
    char text[128] = {};
    const ssize_t n = pid > 0 ? read(pipeFds[0], text, sizeof text - 1) : -1;
    if (pid > 0)
        wait4(pid, &status, 0, &usage);
    ::close(pipeFds[0]);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    unsigned long long frames = 0;
    double elapsed = 0;
    if (n > 0 && std::sscanf(text, "%llu %lf", &frames, &elapsed) == 2 && elapsed > 0) {
        r.fps = static_cast<double>(frames) / elapsed;
        r.cpu = (seconds(usage.ru_utime) + seconds(usage.ru_stime)) / wall;
        r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } else {
        std::fprintf(stderr, "qz-gige-benchmark: producer run failed (status %d)\n", status);
    }
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    double window = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            window = std::strtod(argv[++i], nullptr);
    }
    if (!(window > 0.2 && window < 600)) {
        std::fprintf(stderr, "qz-gige-benchmark: --seconds must be between 0.2 and 600\n");
        return 2;
    }
    if (::access(kFakeCamera, X_OK) != 0 || ::access(kCameraTest, X_OK) != 0) {
        std::printf("skipped: %s or %s missing (Debian package aravis-tools)\n", kFakeCamera, kCameraTest);
        return 77;
    }
    if (std::getenv("QZ_GIGE_TEST_NETNS") == nullptr) {
        std::printf("skipped: run inside a private network namespace (tests/gige/netns-run.sh)\n");
        return 77;
    }
    const std::string cti = std::string(QZ_BIN_DIR) + "/QzProducerGEV.cti";
    setenv("QZ_GIGE_CAMERAS", "127.0.0.1", 1);
    setenv("QZ_VIRTUAL_CAMERAS", "0", 1);

    const Config configs[] = {
        {512, 512, 1400, 500}, {512, 512, 8000, 500}, {1920, 1080, 1400, 100}, {1920, 1080, 8000, 100}};
    std::printf("%-10s %6s %5s | %9s %7s | %9s %7s | %6s %6s  goal\n", "size", "packet", "fps", "arv fps", "arv cpu",
                "qz fps", "qz cpu", "rate", "cpu");
    bool allMet = true;
    for (const Config& c : configs) {
        // A fresh camera for each pair, so that neither side inherits the
        // other's settings.
        const pid_t camera = spawn({kFakeCamera, "-i", "127.0.0.1"}, -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Result arv = runCameraTest(c, window);
        ::kill(camera, SIGTERM);
        waitpid(camera, nullptr, 0);
        const pid_t camera2 = spawn({kFakeCamera, "-i", "127.0.0.1"}, -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Result qz = runProducer(cti.c_str(), c, window);
        ::kill(camera2, SIGTERM);
        waitpid(camera2, nullptr, 0);
        const double rate = arv.fps > 0 ? qz.fps / arv.fps : 0;
        const double cpu = arv.cpu > 0 ? qz.cpu / arv.cpu : 0;
        const bool met = arv.ok && qz.ok && rate >= 0.95 && cpu <= 1.2;
        allMet = allMet && met;
        std::printf("%4ux%-5u %6u %5u | %9.1f %6.1f%% | %9.1f %6.1f%% | %6.3f %6.3f  %s\n", c.width, c.height,
                    c.packetSize, c.fps, arv.fps, arv.cpu * 100, qz.fps, qz.cpu * 100, rate, cpu,
                    met ? "met" : (arv.ok && qz.ok ? "MISSED" : "FAILED"));
        std::fflush(stdout);
    }
    std::printf("goal: rate >= 0.95 of arv-camera-test at <= 1.2x its CPU: %s\n", allMet ? "met" : "not met");
    return 0;
}
