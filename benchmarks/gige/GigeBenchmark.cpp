// Frame rate and CPU of the producer on a GigE Vision camera, against Aravis's
// own arv-camera-test-0.8 on the same camera settings. Both grab from Aravis's
// fake camera on 127.0.0.1, each in a child process, measured in steady state:
// after a warm-up (camera opened, description parsed, buffers touched once),
// frames and CPU time of all the child's threads over a window. Run inside a
// network namespace holding only loopback (tests/gige/netns-run.sh), so that
// discovery stays on the machine. Prints a table and writes the figures and
// goals as JSON; exits 1 when the producer lost frames or a run could not be
// made, 77 when it cannot run here (no fake camera or no namespace).
//
//   qz-gige-benchmark [--seconds S] [--warmup W] [--quick] [--json PATH] [--commit TEXT]
//   (defaults 3 s and 2 s; --quick: 1 s and 0.5 s, jumbo packets only)
#include <dirent.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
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
    double cpu = 0;    // CPU seconds per wall second
    uint64_t frames = 0;
    uint64_t sent = 0; // producer side: frame IDs the window spans, delivered or not
    uint64_t lost = 0; // producer side: gaps in the frame IDs delivered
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
    uint64_t frames = 0, lost = 0, firstId = 0, lastId = 0, previousId = 0;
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
            if (haveId) {
                if (firstId == 0)
                    firstId = frameId;
                if (previousId != 0 && frameId > previousId + 1)
                    lost += frameId - previousId - 1;
                lastId = std::max(lastId, frameId);
            }
        }
        if (haveId)
            previousId = frameId;
    }
    DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
    TLClose(tl);
    GCCloseLib();
    const uint64_t sent = firstId != 0 ? lastId - firstId + 1 : 0;
    dprintf(fd, "%llu %llu %llu\n", static_cast<unsigned long long>(frames), static_cast<unsigned long long>(lost),
            static_cast<unsigned long long>(sent));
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
    unsigned long long frames = 0, lost = 0, sent = 0;
    if (n > 0 && std::sscanf(text, "%llu %llu %llu", &frames, &lost, &sent) == 3 && cpuBegin >= 0 &&
        cpuEnd >= cpuBegin) {
        r.fps = static_cast<double>(frames) / w.seconds();
        r.frames = frames;
        r.lost = lost;
        r.sent = sent;
        r.cpu = (cpuEnd - cpuBegin) / w.seconds();
        r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } else {
        std::fprintf(stderr, "qz-gige-benchmark: producer run failed (status %d)\n", status);
    }
    return r;
}

struct Row {
    Config config;
    Result arv, qz;
    double rate = 0;        // delivered / sent by the fake camera, producer side
    double rateVsArv = 0;   // producer fps / arv-camera-test fps (fresh cameras each)
    double cpuPerFrame = 0; // producer CPU per frame / arv-camera-test's
};

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20)
            out += c;
    }
    return out + "\"";
}

std::string loadAverage()
{
    double load[3] = {-1, -1, -1};
    getloadavg(load, 3);
    char text[96];
    std::snprintf(text, sizeof text, "[%.2f, %.2f, %.2f]", load[0], load[1], load[2]);
    return text;
}

void goal(std::FILE* out, bool& first, const std::string& name, double value, const char* compare, double target,
          bool met, const std::string& detail)
{
    std::fprintf(out, "%s\n    {\"name\": %s, \"value\": %.6g, \"compare\": \"%s\", \"target\": %.6g, \"met\": %s, "
                      "\"detail\": %s}",
                 first ? "" : ",", quoted(name).c_str(), value, compare, target, met ? "true" : "false",
                 quoted(detail).c_str());
    first = false;
}

bool writeJson(const std::string& path, const std::vector<Row>& rows, const std::string& commit,
               const std::string& loadAtStart, double window, double warmup)
{
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr)
        return false;
    char date[64] = {};
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    std::fprintf(out, "{\n  \"benchmark\": \"qz-gige-benchmark\",\n");
    std::fprintf(out, "  \"machine\": {\"online_cpus\": %ld, \"date\": \"%s\", \"load_average_at_start\": %s, "
                      "\"load_average_at_end\": %s},\n",
                 sysconf(_SC_NPROCESSORS_ONLN), date, loadAtStart.c_str(), loadAverage().c_str());
    std::fprintf(out, "  \"build\": {\"commit\": %s, \"build_type\": \"%s\", \"compiler\": \"%s\"},\n",
                 quoted(commit).c_str(), QZB_BUILD_TYPE, QZB_COMPILER);
    std::fprintf(out, "  \"options\": {\"seconds\": %g, \"warmup\": %g},\n  \"configurations\": [", window, warmup);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        std::fprintf(out,
                     "%s\n    {\"width\": %u, \"height\": %u, \"packet_size\": %u, \"fps_set\": %u, "
                     "\"arv_fps\": %.6g, \"arv_cpu\": %.6g, \"qz_fps\": %.6g, \"qz_cpu\": %.6g, \"qz_frames\": %llu, "
                     "\"qz_sent\": %llu, \"qz_lost\": %llu, \"rate_of_sent\": %.6g, \"rate_vs_arv\": %.6g, "
                     "\"cpu_per_frame_vs_arv\": %.6g, \"ok\": %s}",
                     i == 0 ? "" : ",", r.config.width, r.config.height, r.config.packetSize, r.config.fps,
                     r.arv.fps, r.arv.cpu, r.qz.fps, r.qz.cpu, static_cast<unsigned long long>(r.qz.frames),
                     static_cast<unsigned long long>(r.qz.sent), static_cast<unsigned long long>(r.qz.lost), r.rate,
                     r.rateVsArv, r.cpuPerFrame, r.arv.ok && r.qz.ok ? "true" : "false");
    }
    std::fprintf(out, "\n  ],\n  \"goals\": [");
    bool first = true;
    for (const Row& r : rows) {
        char where[64];
        std::snprintf(where, sizeof where, "%ux%u, packet %u, %u fps", r.config.width, r.config.height,
                      r.config.packetSize, r.config.fps);
        const bool ok = r.arv.ok && r.qz.ok;
        const auto lost = static_cast<double>(r.qz.lost);
        goal(out, first, std::string("GigE frames lost, ") + where, lost, "<=", 0, ok && r.qz.lost == 0,
             ok ? "" : "run failed");
        goal(out, first, std::string("GigE rate of what the fake camera sent, ") + where, r.rate, ">=", 0.99,
             ok && r.rate >= 0.99,
             std::to_string(r.qz.frames) + " of " + std::to_string(r.qz.sent) + " frame IDs");
        char detail[96];
        std::snprintf(detail, sizeof detail, "%.1f%% CPU at %.1f fps vs %.1f%% at %.1f fps", r.qz.cpu * 100, r.qz.fps,
                      r.arv.cpu * 100, r.arv.fps);
        goal(out, first, std::string("GigE CPU per frame vs arv-camera-test, ") + where, r.cpuPerFrame, "<=", 1.6,
             ok && r.cpuPerFrame > 0 && r.cpuPerFrame <= 1.6, detail);
    }
    std::fprintf(out, "\n  ]\n}\n");
    return std::fclose(out) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    double window = 3, warmup = 2;
    bool quick = false;
    std::string jsonPath, commit = "unknown";
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
            window = 1;
            warmup = 0.5;
        } else if (std::strcmp(argv[i], "--seconds") == 0 && hasValue) {
            window = std::strtod(argv[++i], nullptr);
        } else if (std::strcmp(argv[i], "--warmup") == 0 && hasValue) {
            warmup = std::strtod(argv[++i], nullptr);
        } else if (std::strcmp(argv[i], "--json") == 0 && hasValue) {
            jsonPath = argv[++i];
        } else if (std::strcmp(argv[i], "--commit") == 0 && hasValue) {
            commit = argv[++i];
        } else {
            std::fprintf(stderr, "usage: qz-gige-benchmark [--seconds S] [--warmup W] [--quick] [--json PATH] "
                                 "[--commit TEXT]\n");
            return 2;
        }
    }
    if (!(window >= 1 && window < 600) || !(warmup >= 0.5 && warmup < 60)) {
        std::fprintf(stderr, "qz-gige-benchmark: --seconds must be 1 to 600, --warmup 0.5 to 60\n");
        return 2;
    }
    const std::string loadAtStart = loadAverage();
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

    std::vector<Config> configs = {
        {512, 512, 1400, 500}, {512, 512, 8000, 500}, {1920, 1080, 1400, 100}, {1920, 1080, 8000, 100}};
    if (quick)
        configs = {{512, 512, 8000, 500}, {1920, 1080, 8000, 100}};
    std::printf("%-10s %6s %5s | %9s %7s | %9s %7s %7s | %6s %6s %6s\n", "size", "packet", "fps", "arv fps",
                "arv cpu", "qz fps", "qz cpu", "qz lost", "rate", "vs arv", "cpu/fr");
    std::vector<Row> rows;
    bool sound = true; // every run made, no frame lost
    for (const Config& c : configs) {
        // A fresh camera for each side, so that neither inherits the other's
        // settings.
        Row row{c, {}, {}};
        const pid_t camera = spawn({kFakeCamera, "-i", "127.0.0.1"}, -1);
        if (camera > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            row.arv = runCameraTest(c, windowFromNow());
            ::kill(camera, SIGTERM);
            waitpid(camera, nullptr, 0);
        }
        const pid_t camera2 = spawn({kFakeCamera, "-i", "127.0.0.1"}, -1);
        if (camera2 > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            row.qz = runProducer(cti.c_str(), c, windowFromNow());
            ::kill(camera2, SIGTERM);
            waitpid(camera2, nullptr, 0);
        }
        if (camera <= 0 || camera2 <= 0)
            std::fprintf(stderr, "qz-gige-benchmark: cannot start %s\n", kFakeCamera);
        row.rate = row.qz.sent > 0 ? static_cast<double>(row.qz.frames) / static_cast<double>(row.qz.sent) : 0;
        row.rateVsArv = row.arv.fps > 0 ? row.qz.fps / row.arv.fps : 0;
        // CPU per frame delivered: the fake camera's own rate varies from
        // run to run on a busy machine, and each side pays per frame.
        row.cpuPerFrame = row.arv.cpu > 0 && row.arv.fps > 0 && row.qz.fps > 0
                              ? (row.qz.cpu / row.qz.fps) / (row.arv.cpu / row.arv.fps)
                              : 0;
        sound = sound && row.arv.ok && row.qz.ok && row.qz.lost == 0;
        std::printf("%4ux%-5u %6u %5u | %9.1f %6.1f%% | %9.1f %6.1f%% %7llu | %6.3f %6.3f %6.3f%s\n", c.width, c.height,
                    c.packetSize, c.fps, row.arv.fps, row.arv.cpu * 100, row.qz.fps, row.qz.cpu * 100,
                    static_cast<unsigned long long>(row.qz.lost), row.rate, row.rateVsArv, row.cpuPerFrame,
                    row.arv.ok && row.qz.ok ? "" : "  FAILED");
        std::fflush(stdout);
        rows.push_back(row);
    }
    std::printf("qz lost: gaps in the frame IDs the producer delivered; rate: frames delivered / frame IDs the\n"
                "window spans (what the fake camera sent); vs arv: fps against arv-camera-test on a fresh camera;\n"
                "cpu/fr: CPU per frame against arv-camera-test's\n");
    if (!jsonPath.empty()) {
        if (!writeJson(jsonPath, rows, commit, loadAtStart, window, warmup)) {
            std::fprintf(stderr, "qz-gige-benchmark: cannot write %s\n", jsonPath.c_str());
            return 1;
        }
        std::printf("JSON: %s\n", jsonPath.c_str());
    }
    if (!sound)
        std::fprintf(stderr, "qz-gige-benchmark: frames lost or a run failed\n");
    return sound ? 0 : 1;
}
