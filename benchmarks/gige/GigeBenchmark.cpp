// Frame rate and CPU of the producer on a GigE Vision camera, against Aravis's
// own arv-camera-test-0.8 on the same camera settings. Both grab from Aravis's
// fake camera on 127.0.0.1, each in a child process, measured in steady state:
// after a warm-up (camera opened, description parsed, buffers touched once),
// frames and CPU time of all the child's threads over a window. Run inside a
// network namespace holding only loopback (tests/gige/netns-run.sh), so that
// discovery stays on the machine.
//
//   qz-gige-benchmark [--seconds S] [--warmup W]   (defaults 3 s and 2 s)
#include <dirent.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
constexpr const char* kStdbuf = "/usr/bin/stdbuf";
constexpr uint64_t kWidth = 0x100, kHeight = 0x104, kFramePeriod = 0x138, kPacketSize = 0x0D04;

struct Config {
    uint32_t width, height, packetSize, fps;
};

struct Result {
    double fps = 0;
    double cpu = 0;   // CPU seconds per wall second
    uint64_t lost = 0; // gaps in the frame IDs delivered (producer side only)
    bool ok = false;
};

// The measurement window: both sides are measured in steady state, from
// `warmup` seconds after their start (camera opened, description parsed,
// buffers touched once) for `window` seconds.
struct Window {
    Clock::time_point begin, end;
    double seconds() const { return std::chrono::duration<double>(end - begin).count(); }
};

// CPU time of every thread of `pid` so far, from the scheduler's accounting
// in nanoseconds (far finer than the 10 ms ticks of the resource usage).
double cpuSeconds(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr)
        return -1;
    double total = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        FILE* f = std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r");
        if (f == nullptr)
            continue;
        unsigned long long ns = 0;
        if (std::fscanf(f, "%llu", &ns) == 1)
            total += static_cast<double>(ns) / 1e9;
        std::fclose(f);
    }
    closedir(dir);
    return total;
}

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

int millisecondsUntil(Clock::time_point t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) + 1 : 0;
}

// arv-camera-test: the rate from the per-second lines it prints inside the
// window, its CPU over the window.
Result runCameraTest(const Config& c, const Window& w)
{
    Result r;
    int out[2];
    if (pipe(out) != 0)
        return r;
    // Line-buffered through stdbuf (which execs it in place), so that each
    // per-second line arrives when it is printed.
    const pid_t pid = spawn({kStdbuf, "-oL", kCameraTest, "-w", std::to_string(c.width), "-h", std::to_string(c.height), "-f",
                             std::to_string(c.fps), "-i", std::to_string(c.packetSize), "-a"},
                            out[1]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return r;
    }
    std::vector<double> rates;
    std::string pending;
    double cpuBegin = -1, cpuEnd = -1;
    for (;;) {
        const bool started = cpuBegin >= 0;
        pollfd p{out[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, millisecondsUntil(started ? w.end : w.begin));
        const auto now = Clock::now();
        if (!started && now >= w.begin)
            cpuBegin = cpuSeconds(pid);
        if (now >= w.end) {
            cpuEnd = cpuSeconds(pid);
            break;
        }
        if (ready <= 0)
            continue;
        char chunk[512];
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        pending.append(chunk, static_cast<size_t>(n));
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
            double rate = 0;
            if (cpuBegin >= 0 && std::sscanf(pending.c_str(), "%lf frames/s", &rate) == 1)
                rates.push_back(rate);
        }
    }
    ::kill(pid, SIGINT);
    ::close(out[0]);
    waitpid(pid, nullptr, 0);
    if (!rates.empty() && cpuBegin >= 0 && cpuEnd >= cpuBegin) {
        double sum = 0;
        for (const double rate : rates)
            sum += rate;
        r.fps = sum / static_cast<double>(rates.size());
        r.cpu = (cpuEnd - cpuBegin) / w.seconds();
        r.ok = true;
    }
    return r;
}

// The producer side, in the child: open the camera, set it up and grab until
// the window ends; writes the number of frames that arrived inside it to `fd`.
int producerChild(const char* cti, const Config& c, const Window& w, int fd)
{
#define LOAD(name) auto name = reinterpret_cast<P##name>(dlsym(lib, #name))
    void* lib = dlopen(cti, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
        return 2;
    LOAD(GCInitLib); LOAD(TLOpen); LOAD(TLOpenInterface); LOAD(IFUpdateDeviceList); LOAD(IFGetDeviceID);
    LOAD(IFOpenDevice); LOAD(DevGetPort); LOAD(GCWritePort); LOAD(DevOpenDataStream); LOAD(DSGetInfo);
    LOAD(DSAllocAndAnnounceBuffer); LOAD(DSQueueBuffer); LOAD(DSGetBufferInfo); LOAD(GCRegisterEvent); LOAD(DSStartAcquisition);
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
    uint64_t frames = 0, lost = 0, lastId = 0;
    for (;;) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t n = sizeof data;
        if (EventGetData(event, &data, &n, 2000) != GC_ERR_SUCCESS)
            break;
        uint64_t frameId = 0;
        n = sizeof frameId;
        const bool haveId = DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_FRAMEID, nullptr, &frameId, &n) ==
                            GC_ERR_SUCCESS;
        DSQueueBuffer(ds, data.BufferHandle);
        const auto now = Clock::now();
        if (now >= w.end)
            break;
        if (now >= w.begin) {
            ++frames;
            if (haveId && lastId != 0 && frameId > lastId + 1)
                lost += frameId - lastId - 1;
        }
        if (haveId)
            lastId = frameId;
    }
    DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
    TLClose(tl);
    GCCloseLib();
    dprintf(fd, "%llu %llu\n", static_cast<unsigned long long>(frames), static_cast<unsigned long long>(lost));
    return 0;
}

Result runProducer(const char* cti, const Config& c, const Window& w)
{
    Result r;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return r;
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        _exit(producerChild(cti, c, w, pipeFds[1]));
    }
    ::close(pipeFds[1]);
    double cpuBegin = -1, cpuEnd = -1;
    if (pid > 0) {
        std::this_thread::sleep_until(w.begin);
        cpuBegin = cpuSeconds(pid);
        std::this_thread::sleep_until(w.end);
        cpuEnd = cpuSeconds(pid);
    }
    int status = 0;
    char text[128] = {};
    const ssize_t n = pid > 0 ? read(pipeFds[0], text, sizeof text - 1) : -1;
    if (pid > 0)
        waitpid(pid, &status, 0);
    ::close(pipeFds[0]);
    unsigned long long frames = 0, lost = 0;
    if (n > 0 && std::sscanf(text, "%llu %llu", &frames, &lost) == 2 && cpuBegin >= 0 && cpuEnd >= cpuBegin) {
        r.fps = static_cast<double>(frames) / w.seconds();
        r.lost = lost;
        r.cpu = (cpuEnd - cpuBegin) / w.seconds();
        r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } else {
        std::fprintf(stderr, "qz-gige-benchmark: producer run failed (status %d)\n", status);
    }
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    double window = 3, warmup = 2;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            window = std::strtod(argv[++i], nullptr);
        else if (std::strcmp(argv[i], "--warmup") == 0)
            warmup = std::strtod(argv[++i], nullptr);
    }
    if (!(window >= 1 && window < 600) || !(warmup >= 0.5 && warmup < 60)) {
        std::fprintf(stderr, "qz-gige-benchmark: --seconds must be 1 to 600, --warmup 0.5 to 60\n");
        return 2;
    }
    const auto windowFromNow = [&] {
        const auto begin = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(warmup));
        return Window{begin, begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(window))};
    };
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
    std::printf("%-10s %6s %5s | %9s %7s | %9s %7s %7s | %6s %6s  goal\n", "size", "packet", "fps", "arv fps",
                "arv cpu", "qz fps", "qz cpu", "qz lost", "rate", "cpu/fr");
    bool allMet = true;
    for (const Config& c : configs) {
        // A fresh camera for each pair, so that neither side inherits the
        // other's settings.
        const pid_t camera = spawn({kFakeCamera, "-i", "127.0.0.1"}, -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Result arv = runCameraTest(c, windowFromNow());
        ::kill(camera, SIGTERM);
        waitpid(camera, nullptr, 0);
        const pid_t camera2 = spawn({kFakeCamera, "-i", "127.0.0.1"}, -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Result qz = runProducer(cti.c_str(), c, windowFromNow());
        ::kill(camera2, SIGTERM);
        waitpid(camera2, nullptr, 0);
        const double rate = arv.fps > 0 ? qz.fps / arv.fps : 0;
        // CPU per frame delivered: the fake camera's own rate varies from
        // run to run on a busy machine, and each side pays per frame.
        const double cpu = arv.cpu > 0 && arv.fps > 0 && qz.fps > 0 ? (qz.cpu / qz.fps) / (arv.cpu / arv.fps) : 0;
        const bool met = arv.ok && qz.ok && rate >= 0.95 && cpu <= 1.2;
        allMet = allMet && met;
        std::printf("%4ux%-5u %6u %5u | %9.1f %6.1f%% | %9.1f %6.1f%% %7llu | %6.3f %6.3f  %s\n", c.width, c.height,
                    c.packetSize, c.fps, arv.fps, arv.cpu * 100, qz.fps, qz.cpu * 100,
                    static_cast<unsigned long long>(qz.lost), rate, cpu,
                    met ? "met" : (arv.ok && qz.ok ? "MISSED" : "FAILED"));
        std::fflush(stdout);
    }
    std::printf("qz lost: gaps in the frame IDs the producer delivered; a lower rate without them is the camera's\n");
    std::printf("goal: rate >= 0.95 of arv-camera-test at <= 1.2x its CPU per frame: %s\n", allMet ? "met" : "not met");
    return 0;
}
