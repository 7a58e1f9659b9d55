// Frame rate and CPU of the producer on a GigE Vision camera, against Aravis's
// own arv-camera-test-0.8 on the same camera settings. Three sections:
//  fake     Aravis's fake camera on 127.0.0.1, each side in a child process,
//           measured in steady state: after a warm-up (camera opened,
//           description parsed, buffers touched once), frames and CPU time of
//           all the child's threads over a window;
//  loss     the project's test camera with random packet losses, with and
//           without resend: frames complete, incomplete and lost through the
//           producer and through arv-camera-test, each on a fresh camera with
//           the same losses;
//  cameras  two and four test cameras on 127.0.0.2, .3, ... streamed at once
//           through one producer process, unpaced and each paced to its share
//           of a 1 Gbit/s link with GevSCPD.
// Run inside a network namespace holding only loopback (tests/gige/netns-run.sh),
// so that discovery stays on the machine. Prints a table per section and
// writes the figures and goals as JSON; exits 1 when the producer lost frames
// on the fake camera or a run could not be made, 77 when it cannot run here
// (no Aravis tools, no test camera or no namespace).
//
//   qz-gige-benchmark [--only fake,loss,cameras] [--seconds S] [--warmup W] [--quick]
//                     [--json PATH] [--commit TEXT]
//   (defaults 3 s and 2 s; --quick: 1 s and 0.5 s, jumbo packets only, one
//   lossy-link size, 40 frames per test-camera run)
#include <dirent.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "GenTL.h"

// The sections share one scheme: start cameras, run a client in a child process, collect its
// figures over a pipe and compare the producer with arv-camera-test. The fake section measures
// over a fixed time window and yields a Result per side. The two test-camera sections count a
// known number of frames and yield a Tally per device. main picks the sections, sets the
// environment that the children inherit, and passes the collected rows and ready-made JSON to
// writeJson. A section returns false when a run failed, which becomes the exit code.
extern char** environ;

namespace {

using namespace GenTL;
using Clock = std::chrono::steady_clock;

constexpr const char* kFakeCamera = "/usr/bin/arv-fake-gv-camera-0.8";
constexpr const char* kCameraTest = "/usr/bin/arv-camera-test-0.8";
constexpr const char* kStdbuf = "/usr/bin/stdbuf";
constexpr const char* kNsenter = "/usr/bin/nsenter";
// Addresses that producerChild writes through the remote port. kFramePeriod takes microseconds,
// since it is given 1000000 / fps.
constexpr uint64_t kWidth = 0x100, kHeight = 0x104, kFramePeriod = 0x138, kPacketSize = 0x0D04;

// One configuration of the fake-camera section. fps must not be zero, because producerChild
// divides by it.
struct Config {
    uint32_t width, height, packetSize, fps;
};

// What one client achieved in one window. runCameraTest fills in fps, cpu and ok; the frame counts
// come from runProducer.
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
    // The divisor for both fps and cpu, so that runs with different window lengths stay
    // comparable.
    double seconds() const { return std::chrono::duration<double>(end - begin).count(); }
};

// CPU time of every thread of `pid` so far, from the scheduler's accounting
// in nanoseconds (far finer than the 10 ms ticks of the resource usage).
double cpuSeconds(pid_t pid)
{
    // The directory holds one entry per live thread. A thread that has ended no longer adds to the
    // sum, so the total can fall between two calls; callers therefore check that the end value is
    // not below the start value.
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    // -1 means that the process is gone. Callers start their samples at -1 too, so a value of 0 or
    // more marks a sample that was taken.
    if (dir == nullptr)
        return -1;
    double total = 0;
    while (const dirent* entry = readdir(dir)) {
        // Skips "." and "..", which are not threads.
        if (entry->d_name[0] == '.')
            continue;
        // A thread may end between the directory read and this open; it is then passed over
        // instead of failing the whole sample.
        FILE* f = std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r");
        if (f == nullptr)
            continue;
        // The first field of schedstat is the time spent running on a CPU, in nanoseconds; the
        // fields after it are not read.
        unsigned long long ns = 0;
        if (std::fscanf(f, "%llu", &ns) == 1)
            total += static_cast<double>(ns) / 1e9;
        std::fclose(f);
    }
    closedir(dir);
    return total;
}

// Starts args[0] with the current environment and returns its PID, or -1. args[0] has to be a
// path, because posix_spawn does not search PATH. A negative outFd leaves the child's output where
// the benchmark's own goes.
pid_t spawn(const std::vector<std::string>& args, int outFd)
{
    // posix_spawn wants char* pointers but does not change the strings. They point into args,
    // which outlives the call.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0) {
        // Standard output and error go to the same descriptor, so the reader sees whatever the
        // tool prints on either.
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
        posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    }
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, and pid has no defined value
    // after a failure, so it is set back to -1 for the callers' checks.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Timeout for poll, rounded up so that poll does not wake just short of the deadline: 12.7 ms left
// become 13. A deadline that has passed or is less than 1 ms away gives 0, which makes poll return
// at once.
int millisecondsUntil(Clock::time_point t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) + 1 : 0;
}

// arv-camera-test: the rate from the per-second lines it prints inside the
// window, its CPU over the window.
Result runCameraTest(const Config& c, const Window& w)
{
    // r.ok stays false on the early returns, and the caller reports the row as failed.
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
    // cpuBegin doubles as the phase marker: while it is negative, the client is still warming up.
    double cpuBegin = -1, cpuEnd = -1;
    for (;;) {
        const bool started = cpuBegin >= 0;
        pollfd p{out[0], POLLIN, 0};
        // Waits for output, but no longer than to the next edge of the window: first its
        // beginning, to take the first CPU sample, then its end.
        const int ready = ::poll(&p, 1, millisecondsUntil(started ? w.end : w.begin));
        const auto now = Clock::now();
        // Taken on the first wake-up at or after the beginning, whether output or the timeout
        // caused it.
        if (!started && now >= w.begin)
            cpuBegin = cpuSeconds(pid);
        // The end is checked before reading, so a steady flow of output cannot carry the loop past
        // the window. The sample comes before the SIGINT below, which keeps the shutdown out of
        // the figure.
        if (now >= w.end) {
            cpuEnd = cpuSeconds(pid);
            break;
        }
        if (ready <= 0)
            continue;
        char chunk[512];
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        // End of output means that the tool quit early. cpuEnd is then still -1 and the run does
        // not count as ok.
        if (n <= 0)
            break;
        pending.append(chunk, static_cast<size_t>(n));
        // A read may end in the middle of a line. Complete lines are taken from the front, and the
        // rest waits in pending for the next read.
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
            double rate = 0;
            // Rates printed before the window began are dropped, because they still contain the
            // camera's start-up.
            if (cpuBegin >= 0 && std::sscanf(pending.c_str(), "%lf frames/s", &rate) == 1)
                rates.push_back(rate);
        }
    }
    ::kill(pid, SIGINT);
    ::close(out[0]);
    // Collects the ended child, so that no zombie is left behind for each configuration.
    waitpid(pid, nullptr, 0);
    // A run counts if at least one rate arrived in the window and both CPU samples were taken in
    // order.
    if (!rates.empty() && cpuBegin >= 0 && cpuEnd >= cpuBegin) {
        double sum = 0;
        for (const double rate : rates)
            sum += rate;
        // The plain mean of the per-second rates: 499, 501 and 500 give 500.
        r.fps = sum / static_cast<double>(rates.size());
        // 0.9 CPU seconds over a window of 3 s give 0.3, which the table shows as 30 %. Several
        // busy threads can take it above 1.
        r.cpu = (cpuEnd - cpuBegin) / w.seconds();
        r.ok = true;
    }
    return r;
}

// The producer side, in the child: open the camera, set it up and grab until
// the window ends; writes the number of frames that arrived inside it to `fd`.
int producerChild(const char* cti, const Config& c, const Window& w, int fd)
{
// Declares a local function pointer with the name of the entry point; its type is the matching
// P-prefixed typedef from GenTL.h.
#define LOAD(name) auto name = reinterpret_cast<P##name>(dlsym(lib, #name))
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a measurement;
    // RTLD_LOCAL keeps the library's symbols out of the global scope.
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
    // The calls build on each other: a handle from one is the input of the next, and the device
    // list has to be updated before an ID can be read from it. The device at index 0 is the one
    // measured. Each failing stage of this function has its own exit code, and the parent prints
    // the raw wait status, so return 3 shows up as 768 (3 * 256).
    if (GCInitLib() != GC_ERR_SUCCESS || TLOpen(&tl) != GC_ERR_SUCCESS ||
        TLOpenInterface(tl, "GigE Vision", &iface) != GC_ERR_SUCCESS ||
        IFUpdateDeviceList(iface, &changed, 2000) != GC_ERR_SUCCESS || IFGetDeviceID(iface, 0, id, &size) != GC_ERR_SUCCESS ||
        IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &dev) != GC_ERR_SUCCESS || DevGetPort(dev, &port) != GC_ERR_SUCCESS)
        return 3;
    // Writes a 32-bit register with the most significant byte first, the byte order of GigE Vision
    // registers: 1920 (0x780) goes out as 00 00 07 80.
    const auto write = [&](uint64_t address, uint32_t value) {
        uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        size_t n = 4;
        return GCWritePort(port, address, b, &n) == GC_ERR_SUCCESS;
    };
    // The camera is set up before the payload size is queried below, because the size of a frame
    // follows from width and height. The frame period is 2000 us for 500 fps and 10000 us for 100
    // fps.
    if (!write(kWidth, c.width) || !write(kHeight, c.height) || !write(kFramePeriod, 1000000 / c.fps) ||
        !write(kPacketSize, c.packetSize))
        return 4;
    size_t payload = 0;
    // size is both input and output in GenTL calls: it held the length of the ID and has to be set
    // again to the size of the new target.
    size = sizeof payload;
    if (DevOpenDataStream(dev, "Stream0", &ds) != GC_ERR_SUCCESS ||
        DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, nullptr, &payload, &size) != GC_ERR_SUCCESS)
        return 5;
    // The buffers are announced and queued before acquisition starts, so the first frames already
    // have somewhere to go.
    for (int i = 0; i < 16; ++i) {
        BUFFER_HANDLE b = nullptr;
        if (DSAllocAndAnnounceBuffer(ds, payload, nullptr, &b) != GC_ERR_SUCCESS || DSQueueBuffer(ds, b) != GC_ERR_SUCCESS)
            return 6;
    }
    // The event is registered before the start, so that no frame can be finished while there is
    // nothing to report it to.
    if (GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event) != GC_ERR_SUCCESS ||
        DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS)
        return 7;
    // In firstId and previousId, 0 means that no frame has been seen yet. This works because GigE
    // Vision block IDs start at 1.
    uint64_t frames = 0, lost = 0, firstId = 0, lastId = 0, previousId = 0;
    for (;;) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t n = sizeof data;
        // No frame for 2 s, or an error, ends the run early; the counts so far are still written.
        if (EventGetData(event, &data, &n, 2000) != GC_ERR_SUCCESS)
            break;
        uint64_t frameId = 0;
        n = sizeof frameId;
        const bool haveId = DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_FRAMEID, nullptr, &frameId, &n) ==
                            GC_ERR_SUCCESS;
        // The buffer goes back at once, after its frame ID has been read; once queued it belongs
        // to the producer again and its information may change. The image itself is not looked at.
        DSQueueBuffer(ds, data.BufferHandle);
        // A frame belongs to the window by the time it was picked up here, not by a camera
        // timestamp.
        const auto now = Clock::now();
        if (now >= w.end)
            break;
        if (now >= w.begin) {
            ++frames;
            if (haveId) {
                if (firstId == 0)
                    firstId = frameId;
                // Missing IDs between two deliveries: 45 after 41 means that 42, 43 and 44 are
                // lost, so 3 are added. A repeated or lower ID adds nothing, and the comparison
                // keeps the unsigned subtraction from wrapping.
                if (previousId != 0 && frameId > previousId + 1)
                    lost += frameId - previousId - 1;
                // The maximum keeps the span right if a frame with a lower ID is delivered late.
                lastId = std::max(lastId, frameId);
            }
        }
        // Updated during the warm-up too, so the first frame inside the window is compared with
        // the last one before it.
        if (haveId)
            previousId = frameId;
    }
    // Streaming stops before the transport layer and the library are closed. The result is written
    // after that, so a child that dies while closing reports nothing and the parent sees a failed
    // run.
    DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
    TLClose(tl);
    GCCloseLib();
    // Both ends count: IDs 101 to 1600 are 1500 frames. Without a frame ID in the window it is 0.
    const uint64_t sent = firstId != 0 ? lastId - firstId + 1 : 0;
    dprintf(fd, "%llu %llu %llu\n", static_cast<unsigned long long>(frames), static_cast<unsigned long long>(lost),
            static_cast<unsigned long long>(sent));
    return 0;
}

// Runs producerChild in a forked process and samples its CPU from outside while it grabs. Both
// processes can use the same Window, because the steady clock is common to the whole machine and
// fork copies the time points.
Result runProducer(const char* cti, const Config& c, const Window& w)
{
    Result r;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return r;
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        // _exit skips the exit handlers and the flushing of stdio. Otherwise table text still
        // buffered in the parent at the fork could be printed a second time by the child.
        _exit(producerChild(cti, c, w, pipeFds[1]));
    }
    ::close(pipeFds[1]);
    double cpuBegin = -1, cpuEnd = -1;
    if (pid > 0) {
        // The parent sleeps through the warm-up and the window and does nothing but sample the
        // child at both edges.
        std::this_thread::sleep_until(w.begin);
        cpuBegin = cpuSeconds(pid);
        std::this_thread::sleep_until(w.end);
        cpuEnd = cpuSeconds(pid);
    }
    int status = 0;
    // Large enough for the child's line: three numbers of up to 20 digits, two spaces and the line
    // end make 63 characters.
    char text[128] = {};
    // Blocks until the child has written its line or has ended. The end is noticed because the
    // parent closed its own copy of the write end above.
    const ssize_t n = pid > 0 ? read(pipeFds[0], text, sizeof text - 1) : -1;
    if (pid > 0)
        waitpid(pid, &status, 0);
    ::close(pipeFds[0]);
    unsigned long long frames = 0, lost = 0, sent = 0;
    if (n > 0 && std::sscanf(text, "%llu %llu %llu", &frames, &lost, &sent) == 3 && cpuBegin >= 0 &&
        cpuEnd >= cpuBegin) {
        // 1500 frames in a window of 3 s give 500 fps.
        r.fps = static_cast<double>(frames) / w.seconds();
        r.frames = frames;
        r.lost = lost;
        r.sent = sent;
        r.cpu = (cpuEnd - cpuBegin) / w.seconds();
        // The child must also have returned 0; complete figures from a child that then ended badly
        // do not make the run ok.
        r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } else {
        std::fprintf(stderr, "qz-gige-benchmark: producer run failed (status %d)\n", status);
    }
    return r;
}

// One configuration with both sides' results. The three ratios are worked out in fakeSection and
// stay 0 where their divisor is missing.
struct Row {
    Config config;
    Result arv, qz;
    double rate = 0;        // delivered / sent by the fake camera, producer side
    double rateVsArv = 0;   // producer fps / arv-camera-test fps (fresh cameras each)
    double cpuPerFrame = 0; // producer CPU per frame / arv-camera-test's
};

// Makes a JSON string literal: quotes and backslashes are escaped, control characters are left out
// instead of being escaped. The cast to unsigned keeps bytes from 0x80 on, which would be negative
// in a signed char and so be dropped.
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
    // Averages that the system does not supply stay at -1 in the JSON array.
    double load[3] = {-1, -1, -1};
    getloadavg(load, 3);
    char text[96];
    std::snprintf(text, sizeof text, "[%.2f, %.2f, %.2f]", load[0], load[1], load[2]);
    return text;
}

// Writes one entry of the goals array. met is passed in instead of being derived from value and
// target, because a failed run has to miss its goal even when its value looks good, such as 0
// frames lost. first is shared by the calls and puts the comma before every entry but the first.
void goal(std::FILE* out, bool& first, const std::string& name, double value, const char* compare, double target,
          bool met, const std::string& detail)
{
    std::fprintf(out, "%s\n    {\"name\": %s, \"value\": %.6g, \"compare\": \"%s\", \"target\": %.6g, \"met\": %s, "
                      "\"detail\": %s}",
                 first ? "" : ",", quoted(name).c_str(), value, compare, target, met ? "true" : "false",
                 quoted(detail).c_str());
    first = false;
}

// The sections on the test camera hand in their goals (JSON objects) and
// their own arrays ("name": [...]) ready-made.
struct Extra {
    std::vector<std::string> goals;
    std::vector<std::string> sections;
};

// Writes the whole report in one pass. It returns false when the file cannot be opened or when
// closing it fails.
bool writeJson(const std::string& path, const std::vector<Row>& rows, const Extra& extra, const std::string& commit,
               const std::string& loadAtStart, double window, double warmup)
{
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr)
        return false;
    char date[64] = {};
    const std::time_t now = std::time(nullptr);
    // gmtime gives UTC, which the Z in the format promises.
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
    std::fprintf(out, "\n  ],\n");
    // Each section can end with a comma, because the goals array follows in every case.
    for (const std::string& section : extra.sections)
        std::fprintf(out, "  %s,\n", section.c_str());
    std::fprintf(out, "  \"goals\": [");
    bool first = true;
    // The ready-made goals come first. first is then carried into the goals of the rows, so the
    // comma between the two groups is right even when one of them is empty.
    for (const std::string& g : extra.goals) {
        std::fprintf(out, "%s\n    %s", first ? "" : ",", g.c_str());
        first = false;
    }
    for (const Row& r : rows) {
        char where[64];
        std::snprintf(where, sizeof where, "%ux%u, packet %u, %u fps", r.config.width, r.config.height,
                      r.config.packetSize, r.config.fps);
        // Both sides must have run. If either failed, the three goals of the row are written as
        // not met.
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
        // A ratio of 0 means that it could not be worked out. Without the check for a positive
        // value it would pass as an excellent result.
        goal(out, first, std::string("GigE CPU per frame vs arv-camera-test, ") + where, r.cpuPerFrame, "<=", 1.6,
             ok && r.cpuPerFrame > 0 && r.cpuPerFrame <= 1.6, detail);
    }
    std::fprintf(out, "\n  ]\n}\n");
    // Buffered data is written at the latest by fclose, so a full disk may show up only in its
    // return value.
    return std::fclose(out) == 0;
}

// The section on Aravis's fake camera: each configuration through the
// producer and through arv-camera-test; false when a run failed or lost frames.
template <typename WindowFromNow>
bool fakeSection(const std::string& cti, bool quick, const WindowFromNow& windowFromNow, std::vector<Row>& rows)
{
    bool sound = true;
    // Width, height, packet size and frame rate. Small frames at a high rate stress the work per
    // frame, large ones the work per byte, and the packet size sets how many packets a frame
    // takes.
    std::vector<Config> configs = {
        {512, 512, 1400, 500}, {512, 512, 8000, 500}, {1920, 1080, 1400, 100}, {1920, 1080, 8000, 100}};
    if (quick)
        configs = {{512, 512, 8000, 500}, {1920, 1080, 8000, 100}};
    std::printf("%-10s %6s %5s | %9s %7s | %9s %7s %7s | %6s %6s %6s\n", "size", "packet", "fps", "arv fps",
                "arv cpu", "qz fps", "qz cpu", "qz lost", "rate", "vs arv", "cpu/fr");
        for (const Config& c : configs) {
        // A fresh camera for each side, so that neither inherits the other's
        // settings.
        Row row{c, {}, {}};
        const pid_t camera = spawn({kFakeCamera, "-i", "127.0.0.1"}, -1);
        if (camera > 0) {
            // A fixed wait for the camera to come up; its output is not read, so there is no sign
            // to wait for.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // The window is made here, after that wait, so the warm-up counts from the start of
            // the client and not from the start of the camera.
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
        // 1485 frames delivered out of 1500 IDs give 0.99, exactly the limit of the goal.
        row.rate = row.qz.sent > 0 ? static_cast<double>(row.qz.frames) / static_cast<double>(row.qz.sent) : 0;
        row.rateVsArv = row.arv.fps > 0 ? row.qz.fps / row.arv.fps : 0;
        // CPU per frame delivered: the fake camera's own rate varies from
        // run to run on a busy machine, and each side pays per frame.
        row.cpuPerFrame = row.arv.cpu > 0 && row.arv.fps > 0 && row.qz.fps > 0
                              ? (row.qz.cpu / row.qz.fps) / (row.arv.cpu / row.arv.fps)
                              : 0;
        // A single lost frame fails the section, and with it the program; the goals for rate and
        // CPU affect just the report.
        sound = sound && row.arv.ok && row.qz.ok && row.qz.lost == 0;
        std::printf("%4ux%-5u %6u %5u | %9.1f %6.1f%% | %9.1f %6.1f%% %7llu | %6.3f %6.3f %6.3f%s\n", c.width, c.height,
                    c.packetSize, c.fps, row.arv.fps, row.arv.cpu * 100, row.qz.fps, row.qz.cpu * 100,
                    static_cast<unsigned long long>(row.qz.lost), row.rate, row.rateVsArv, row.cpuPerFrame,
                    row.arv.ok && row.qz.ok ? "" : "  FAILED");
        std::fflush(stdout);
        // Failed rows are kept too, so the JSON shows them with ok set to false.
        rows.push_back(row);
    }
    std::printf("qz lost: gaps in the frame IDs the producer delivered; rate: frames delivered / frame IDs the\n"
                "window spans (what the fake camera sent); vs arv: fps against arv-camera-test on a fresh camera;\n"
                "cpu/fr: CPU per frame against arv-camera-test's\n");
    return sound;
}

// ---- Sections on the project's test camera (qz-test-gv-camera) ----
//
// The camera sends a fixed number of frames (--frames) and then stops, so
// each client counts what it got of a known total: complete, delivered with
// holes, or missing. Losses are decided by frame and packet number and the
// seed, so both clients face the same losses on fresh cameras.

constexpr uint64_t kScpd = 0x0D08; // GevSCPD, stream channel 0
// Addresses in the data stream's own port, not in the camera; readStreamCounter reads them through
// the stream handle.
constexpr uint64_t kStreamLostFrames = 0x101000068, kStreamIncompleteFrames = 0x101000070;
// The first frame gets longer, as the stream still has to start. After that, a gap of 1.5 s is far
// above the 33 ms between frames at 30 fps and is taken as the end of the stream.
constexpr int kFirstFrameTimeoutMs = 10000, kNextFrameTimeoutMs = 1500;

// Describes one camera to start, and also what the client should expect from it: frames is the
// total against which losses are counted.
struct CameraSettings {
    std::string address = "127.0.0.1";
    uint32_t width = 640, height = 480, packetSize = 1500, fps = 30, frames = 150, packetDelay = 0;
    double dropRate = 0;
    bool resend = true;
    unsigned seed = 1;
    std::string netns; // PID of a process in the namespace the camera runs in; empty: this one
};

std::string testCameraPath()
{
    return std::string(QZ_BIN_DIR) + "/qz-test-gv-camera";
}

// Builds the command line for spawn. Options that would only repeat the camera's normal behaviour,
// such as no delay or no losses, are left out.
std::vector<std::string> cameraArguments(const CameraSettings& c)
{
    // The serial number contains the address, so cameras running at the same time can be told
    // apart.
    std::vector<std::string> args = {testCameraPath(), "--address", c.address, "--serial", "QZB-" + c.address,
                                     "--width", std::to_string(c.width), "--height", std::to_string(c.height),
                                     "--frame-rate", std::to_string(c.fps), "--packet-size",
                                     std::to_string(c.packetSize), "--frames", std::to_string(c.frames)};
    if (c.packetDelay > 0)
        args.insert(args.end(), {"--packet-delay", std::to_string(c.packetDelay)});
    // The seed matters only together with a drop rate, so the two are passed as a pair.
    if (c.dropRate > 0)
        args.insert(args.end(), {"--drop-rate", std::to_string(c.dropRate), "--seed", std::to_string(c.seed)});
    if (!c.resend)
        args.push_back("--no-resend");
    // Put in front, so that nsenter becomes the program that spawn starts. With -n alone it enters
    // the network namespace and then execs the camera in place, so the PID stays that of the
    // camera.
    if (!c.netns.empty())
        args.insert(args.begin(), {kNsenter, "-t", c.netns, "-n", "--"});
    return args;
}

// A running test camera and the stdout it prints ("ready", "counters …").
struct TestCamera {
    // -1 marks a camera or pipe that was not started, which stopCamera checks before it signals or
    // closes. text keeps the camera's output from its start, so a word that arrived together with
    // an earlier one is still found.
    pid_t pid = -1;
    int out = -1;
    std::string text;
};

// Reads the camera's output until `word` shows or `timeoutMs` passes.
bool readCameraUntil(TestCamera& camera, const char* word, int timeoutMs)
{
    // One deadline for all the reads together; output without the word does not extend it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Searches the text collected so far, so a word split over two reads is found once its second
    // half is there.
    while (camera.text.find(word) == std::string::npos) {
        pollfd p{camera.out, POLLIN, 0};
        if (::poll(&p, 1, millisecondsUntil(deadline)) <= 0)
            return false;
        char chunk[512];
        const ssize_t n = ::read(camera.out, chunk, sizeof chunk);
        // The camera closed its output, so the word can no longer come.
        if (n <= 0)
            return false;
        camera.text.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

// Returns true once the camera reports that it is ready, within 5 s. After a failure camera may
// still hold a process and a descriptor, so the caller has to call stopCamera in either case.
bool startCamera(const CameraSettings& c, TestCamera& camera)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    camera.pid = spawn(cameraArguments(c), out[1]);
    ::close(out[1]);
    camera.out = out[0];
    return camera.pid > 0 && readCameraUntil(camera, "ready", 5000);
}

// Ends the camera; returns its "counters …" line (empty if none came).
std::string stopCamera(TestCamera& camera)
{
    if (camera.pid > 0) {
        ::kill(camera.pid, SIGTERM);
        // The counters are printed in answer to the signal, so they are read before the pipe is
        // closed. The result is not checked: without the word, the returned line is simply empty.
        readCameraUntil(camera, "counters", 3000);
        waitpid(camera.pid, nullptr, 0);
    }
    if (camera.out >= 0)
        ::close(camera.out);
    const size_t at = camera.text.find("counters");
    std::string line = at == std::string::npos ? "" : camera.text.substr(at);
    // Drops whatever the camera printed after the first line break.
    if (const size_t eol = line.find('\n'); eol != std::string::npos)
        line.resize(eol);
    return line;
}

// What one client got of the frames one camera sent.
struct Tally {
    std::string device;
    uint64_t complete = 0, incomplete = 0;
    uint64_t lostCounter = 0, incompleteCounter = 0; // the producer's stream features
    uint64_t errors = 0;                              // the producer's error events
    double cpuSeconds = 0;                            // from the first frame to the last
    uint64_t cpuFrames = 0;                           // frames inside that span
    bool ok = false;
    // 148 complete and 1 incomplete of 150 sent leave 1 lost. If more arrived than were sent, the
    // result is 0 instead of an unsigned value that wrapped around.
    uint64_t lost(uint64_t sent) const { return sent > complete + incomplete ? sent - complete - incomplete : 0; }
    // 0.3 CPU seconds over 149 frames are about 2013 us per frame.
    double cpuPerFrameUs() const { return cpuFrames > 0 ? cpuSeconds / static_cast<double>(cpuFrames) * 1e6 : 0; }
};

double processCpuSeconds()
{
    // Counts the threads of the whole calling process. When several cameras are streamed at once,
    // each tally therefore contains the work done for the others too.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The GenTL entry points the test-camera consumer uses.
struct Producer {
    PGCInitLib GCInitLib;
    PTLOpen TLOpen;
    PTLOpenInterface TLOpenInterface;
    PIFUpdateDeviceList IFUpdateDeviceList;
    PIFGetNumDevices IFGetNumDevices;
    PIFGetDeviceID IFGetDeviceID;
    PIFOpenDevice IFOpenDevice;
    PDevGetPort DevGetPort;
    PGCWritePort GCWritePort;
    PGCReadPort GCReadPort;
    PDevOpenDataStream DevOpenDataStream;
    PDSGetInfo DSGetInfo;
    PDSAllocAndAnnounceBuffer DSAllocAndAnnounceBuffer;
    PDSQueueBuffer DSQueueBuffer;
    PDSGetBufferInfo DSGetBufferInfo;
    PGCRegisterEvent GCRegisterEvent;
    PDSStartAcquisition DSStartAcquisition;
    PEventGetData EventGetData;
    PDSStopAcquisition DSStopAcquisition;
    PTLClose TLClose;
    PGCCloseLib GCCloseLib;
};

bool loadProducer(const char* cti, Producer& p)
{
    // The handle is not kept: the library stays loaded until the child process ends.
    void* lib = dlopen(cti, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
        return false;
    bool all = true;
    // Takes the function type from the field it fills, so name and field have to match at each
    // call. A missing symbol is remembered in all, and one missing entry makes the load fail.
    const auto load = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
        all = all && fn != nullptr;
    };
    load(p.GCInitLib, "GCInitLib"); load(p.TLOpen, "TLOpen"); load(p.TLOpenInterface, "TLOpenInterface");
    load(p.IFUpdateDeviceList, "IFUpdateDeviceList"); load(p.IFGetNumDevices, "IFGetNumDevices");
    load(p.IFGetDeviceID, "IFGetDeviceID"); load(p.IFOpenDevice, "IFOpenDevice"); load(p.DevGetPort, "DevGetPort");
    load(p.GCWritePort, "GCWritePort"); load(p.GCReadPort, "GCReadPort");
    load(p.DevOpenDataStream, "DevOpenDataStream"); load(p.DSGetInfo, "DSGetInfo");
    load(p.DSAllocAndAnnounceBuffer, "DSAllocAndAnnounceBuffer"); load(p.DSQueueBuffer, "DSQueueBuffer");
    load(p.DSGetBufferInfo, "DSGetBufferInfo"); load(p.GCRegisterEvent, "GCRegisterEvent");
    load(p.DSStartAcquisition, "DSStartAcquisition"); load(p.EventGetData, "EventGetData");
    load(p.DSStopAcquisition, "DSStopAcquisition"); load(p.TLClose, "TLClose"); load(p.GCCloseLib, "GCCloseLib");
    return all;
}

uint64_t readStreamCounter(const Producer& p, DS_HANDLE ds, uint64_t address)
{
    // The counter is 8 bytes with the most significant first: a value ending in 01 2C is 300. A
    // failed read gives 0, which looks the same as a counter that stands at 0.
    uint8_t b[8] = {};
    size_t n = sizeof b;
    if (p.GCReadPort(ds, address, b, &n) != GC_ERR_SUCCESS)
        return 0;
    uint64_t value = 0;
    for (const uint8_t byte : b)
        value = value << 8 | byte;
    return value;
}

// One device's stream: 8 buffers, frames taken until the camera's last one
// (block ID `frames`) or until none comes for a while; then the stream
// counters and the error events that came.
Tally streamDevice(const Producer& p, DEV_HANDLE dev, uint32_t frames, uint32_t packetDelay)
{
    // t.ok stays false on the early returns below, so a device that could not be set up shows as a
    // failed run.
    Tally t;
    PORT_HANDLE port = nullptr;
    DS_HANDLE ds = nullptr;
    EVENT_HANDLE newBuffer = nullptr, error = nullptr;
    size_t payload = 0, size = sizeof payload;
    if (p.DevGetPort(dev, &port) != GC_ERR_SUCCESS)
        return t;
    // With a delay of 0 the register is not written, and the camera keeps what it was started
    // with.
    if (packetDelay > 0) {
        // GevSCPD through the remote port, as a consumer sets it.
        const uint8_t b[4] = {static_cast<uint8_t>(packetDelay >> 24), static_cast<uint8_t>(packetDelay >> 16),
                              static_cast<uint8_t>(packetDelay >> 8), static_cast<uint8_t>(packetDelay)};
        size_t n = 4;
        if (p.GCWritePort(port, kScpd, b, &n) != GC_ERR_SUCCESS)
            return t;
    }
    if (p.DevOpenDataStream(dev, "Stream0", &ds) != GC_ERR_SUCCESS ||
        p.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, nullptr, &payload, &size) != GC_ERR_SUCCESS)
        return t;
    for (int i = 0; i < 8; ++i) {
        BUFFER_HANDLE b = nullptr;
        if (p.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &b) != GC_ERR_SUCCESS ||
            p.DSQueueBuffer(ds, b) != GC_ERR_SUCCESS)
            return t;
    }
    // Both events are registered before the start, so errors from the first packets on are caught
    // as well.
    if (p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &newBuffer) != GC_ERR_SUCCESS ||
        p.GCRegisterEvent(ds, EVENT_ERROR, &error) != GC_ERR_SUCCESS ||
        p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS)
        return t;
    double cpuFirst = -1, cpuLast = 0;
    // frameId is also the loop condition: it is overwritten with the ID of each delivered frame,
    // and reaching frames ends the loop without waiting. If the camera's last frame is lost, the
    // timeout ends it instead.
    for (uint64_t frameId = 0; frameId < frames;) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t n = sizeof data;
        const bool first = t.complete + t.incomplete == 0;
        if (p.EventGetData(newBuffer, &data, &n, first ? kFirstFrameTimeoutMs : kNextFrameTimeoutMs) != GC_ERR_SUCCESS)
            break;
        bool8_t incomplete = 0;
        n = sizeof incomplete;
        // Both queries come before the buffer is queued again, because after that the producer may
        // fill it with another frame.
        p.DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, nullptr, &incomplete, &n);
        n = sizeof frameId;
        p.DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_FRAMEID, nullptr, &frameId, &n);
        p.DSQueueBuffer(ds, data.BufferHandle);
        ++(incomplete ? t.incomplete : t.complete);
        // Sampled after each frame, so the wait for a timeout at the end is not part of the span.
        cpuLast = processCpuSeconds();
        if (first)
            cpuFirst = cpuLast;
    }
    // Read while the stream is still open and running, since the counters belong to it.
    t.lostCounter = readStreamCounter(p, ds, kStreamLostFrames);
    t.incompleteCounter = readStreamCounter(p, ds, kStreamIncompleteFrames);
    for (;;) {
        char text[512];
        size_t n = sizeof text;
        // With a timeout of 0 this takes the error events already waiting and stops at the first
        // call that brings none. Their content is not used, just their number.
        if (p.EventGetData(error, text, &n, 0) != GC_ERR_SUCCESS)
            break;
        ++t.errors;
    }
    p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
    const uint64_t delivered = t.complete + t.incomplete;
    t.cpuSeconds = cpuFirst >= 0 ? cpuLast - cpuFirst : 0;
    // The span starts after the first frame was handled, so that frame's cost is not in it: 150
    // delivered frames count as 149.
    t.cpuFrames = delivered > 1 ? delivered - 1 : 0;
    t.ok = delivered > 0;
    return t;
}

// In the child: opens every camera that QZ_GIGE_CAMERAS names, streams all
// of them at once (one thread each) and writes one line per device to `fd`.
int testCameraChild(const char* cti, size_t cameras, uint32_t frames, uint32_t packetDelay, int fd)
{
    Producer p{};
    TL_HANDLE tl = nullptr;
    IF_HANDLE iface = nullptr;
    bool8_t changed = 0;
    uint32_t found = 0;
    // The conditions run from left to right and stop at the first failure. Finding fewer cameras
    // than were started counts as a failure too, because the loop below opens that many by index.
    if (!loadProducer(cti, p) || p.GCInitLib() != GC_ERR_SUCCESS || p.TLOpen(&tl) != GC_ERR_SUCCESS ||
        p.TLOpenInterface(tl, "GigE Vision", &iface) != GC_ERR_SUCCESS ||
        p.IFUpdateDeviceList(iface, &changed, 2000) != GC_ERR_SUCCESS ||
        p.IFGetNumDevices(iface, &found) != GC_ERR_SUCCESS || found < cameras)
        return 3;
    // The devices are opened one after the other before a stream starts, so that the streams begin
    // close together.
    std::vector<std::string> ids(cameras);
    std::vector<DEV_HANDLE> devices(cameras, nullptr);
    for (size_t i = 0; i < cameras; ++i) {
        char id[256] = {};
        size_t size = sizeof id;
        if (p.IFGetDeviceID(iface, static_cast<uint32_t>(i), id, &size) != GC_ERR_SUCCESS ||
            p.IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &devices[i]) != GC_ERR_SUCCESS)
            return 4;
        ids[i] = id;
    }
    // Sized before the threads start. Each thread writes just its own element and the vector does
    // not grow, so no lock is needed.
    std::vector<Tally> tallies(cameras);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < cameras; ++i)
        threads.emplace_back([&, i] { tallies[i] = streamDevice(p, devices[i], frames, packetDelay); });
    // The threads use device handles that belong to tl, so they must have ended before it is
    // closed.
    for (auto& thread : threads)
        thread.join();
    p.TLClose(tl);
    p.GCCloseLib();
    for (size_t i = 0; i < cameras; ++i) {
        const Tally& t = tallies[i];
        // The device ID last: it may hold spaces.
        dprintf(fd, "%d %llu %llu %llu %llu %llu %.9f %llu %s\n", t.ok ? 1 : 0,
                static_cast<unsigned long long>(t.complete), static_cast<unsigned long long>(t.incomplete),
                static_cast<unsigned long long>(t.lostCounter), static_cast<unsigned long long>(t.incompleteCounter),
                static_cast<unsigned long long>(t.errors), t.cpuSeconds, static_cast<unsigned long long>(t.cpuFrames),
                ids[i].c_str());
    }
    return 0;
}

// The producer on the cameras that `addresses` names, in a child process of
// its own (the producer keeps process-wide state); one tally per device.
std::vector<Tally> runProducerOnTestCameras(const char* cti, const std::string& addresses, size_t cameras,
                                            uint32_t frames, uint32_t packetDelay)
{
    // Stays empty when the pipe or the fork fails, or when the child ends before it writes its
    // lines. Callers must not assume one entry per camera.
    std::vector<Tally> tallies;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return tallies;
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        // Set in the child before the library is loaded. It replaces the address from main here
        // and leaves the parent's environment as it was.
        setenv("QZ_GIGE_CAMERAS", addresses.c_str(), 1);
        _exit(testCameraChild(cti, cameras, frames, packetDelay, pipeFds[1]));
    }
    ::close(pipeFds[1]);
    std::string text;
    char chunk[512];
    // Reads until the child closes its end, and only then waits for it. The other way round, a
    // child with more output than the pipe holds would block, and both would wait for each other.
    for (ssize_t n; pid > 0 && (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    for (size_t at = 0, eol; (eol = text.find('\n', at)) != std::string::npos; at = eol + 1) {
        int ok = 0, idAt = 0;
        unsigned long long v[6] = {};
        double cpu = 0;
        // %n stores how far the scan got but is not counted in the return value, so a full match
        // is 8. The blank before it skips the space in front of the device ID, and idAt points to
        // its first character.
        if (std::sscanf(text.c_str() + at, "%d %llu %llu %llu %llu %llu %lf %llu %n", &ok, &v[0], &v[1], &v[2], &v[3],
                        &v[4], &cpu, &v[5], &idAt) != 8)
            continue;
        Tally t;
        // The rest of the line up to its end, including spaces inside the ID.
        t.device = text.substr(at + static_cast<size_t>(idAt), eol - at - static_cast<size_t>(idAt));
        // The exit status belongs to the whole process, so a bad end makes the tallies of all its
        // devices fail.
        t.ok = ok == 1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        t.complete = v[0], t.incomplete = v[1], t.lostCounter = v[2], t.incompleteCounter = v[3], t.errors = v[4];
        t.cpuSeconds = cpu, t.cpuFrames = v[5];
        tallies.push_back(t);
    }
    if (tallies.empty())
        std::fprintf(stderr, "qz-gige-benchmark: producer run on the test camera failed (status %d)\n", status);
    return tallies;
}

// A number from arv-camera-test's closing statistics ("n_failures = 3").
uint64_t statistic(const std::string& text, const char* name)
{
    // Uses the first place where the name occurs. A missing or unreadable number gives 0, so
    // whether the statistics came at all is checked separately by the caller.
    const size_t at = text.find(name);
    unsigned long long value = 0;
    if (at == std::string::npos || std::sscanf(text.c_str() + at + std::strlen(name), " = %llu", &value) != 1)
        return 0;
    return value;
}

// Aravis alone: arv-camera-test on the camera until its per-second lines
// show the stream has ended, then its closing statistics. CPU from the end
// of its first second with frames to the end of its last.
Tally runCameraTestOnTestCamera(const CameraSettings& c)
{
    // Filled from what the tool prints; the counters and error events that belong to the producer
    // stay 0.
    Tally t;
    t.device = c.address;
    int out[2];
    if (pipe(out) != 0)
        return t;
    // Width, height and frame rate are not passed, so the camera keeps the settings it was started
    // with.
    const pid_t pid = spawn({kStdbuf, "-oL", kCameraTest, "-n", c.address, "-i", std::to_string(c.packetSize), "-a"},
                            out[1]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return t;
    }
    // 150 frames at 30 fps take 5 s, so the limit is 20 s. The maximum avoids a division by zero.
    const auto deadline = Clock::now() + std::chrono::seconds(15 + c.frames / std::max(c.fps, 1u));
    std::string text, pending;
    double cpuBegin = -1, cpuEnd = -1, framesAtBegin = 0, framesSeen = 0;
    bool ended = false;
    // After the SIGINT the loop goes on reading until the output ends, because the closing
    // statistics come then. stopped makes sure that the signal is sent once.
    for (bool stopped = false;;) {
        pollfd p{out[0], POLLIN, 0};
        // poll runs before ended is looked at, so after the stream has ended the signal goes out
        // with the next output or at the deadline.
        if (!stopped && (::poll(&p, 1, millisecondsUntil(deadline)) <= 0 || ended)) {
            ::kill(pid, SIGINT);
            stopped = true;
        }
        char chunk[512];
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        // text keeps the whole output for the statistics at the end, while pending is used up line
        // by line.
        text.append(chunk, static_cast<size_t>(n));
        pending.append(chunk, static_cast<size_t>(n));
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
            double rate = 0;
            // sscanf returns 1 as soon as the number is read, even if the word after it differs,
            // so the word is checked on its own. After the end of the stream, further lines are
            // ignored.
            if (ended || std::strstr(pending.c_str(), "frame") == nullptr ||
                std::sscanf(pending.c_str(), "%lf frame", &rate) != 1)
                continue;
            // The first line with frames opens the CPU span. Its frames came before the sample, so
            // their number is noted and taken off later.
            if (rate > 0 && cpuBegin < 0) {
                cpuBegin = cpuSeconds(pid);
                framesAtBegin = rate;
            } else if (rate > 0) {
                // Moved on with each further line that shows frames; the last such line closes the
                // span.
                cpuEnd = cpuSeconds(pid);
            } else if (cpuBegin >= 0) {
                // A second without frames after some have come means that the camera has sent its
                // last one. Zeros before the first frame are just the start-up.
                ended = true;
            }
            framesSeen += rate;
        }
    }
    ::close(out[0]);
    waitpid(pid, nullptr, 0);
    t.complete = statistic(text, "n_completed_buffers");
    // The tool's failures take the place of incomplete frames, so that lost() works the same way
    // for both clients.
    t.incomplete = statistic(text, "n_failures");
    // The per-second lines count complete frames only: the frames inside the
    // span are all those delivered, in the share the lines saw there.
    if (cpuBegin >= 0 && cpuEnd >= cpuBegin && framesSeen > 0) {
        // Lines of 20, 30, 30, 30, 30 and 10 frames sum to 150, of which 20 came before the span.
        // With 150 buffers in total, 150 * 130 / 150 = 130 frames are charged to it.
        t.cpuSeconds = cpuEnd - cpuBegin;
        t.cpuFrames = static_cast<uint64_t>(static_cast<double>(t.complete + t.incomplete) *
                                            (framesSeen - framesAtBegin) / framesSeen);
    }
    // Looks for the name and not the value, so a run in which the tool finished with 0 complete
    // buffers still counts as made.
    t.ok = text.find("n_completed_buffers") != std::string::npos;
    return t;
}

// One cell of the lossy-link section: both clients, one after the other,
// each on a fresh camera with the same losses.
struct LossCell {
    CameraSettings camera;
    Tally qz, arv;
    std::string qzCounters, arvCounters; // the camera's own counters line
};

// Runs the producer first and then arv-camera-test. If a camera does not start, that side keeps an
// empty Tally, whose ok is false.
LossCell runLossCell(const char* cti, const CameraSettings& c)
{
    LossCell cell{c, {}, {}, {}, {}};
    TestCamera camera;
    if (startCamera(c, camera)) {
        const auto tallies = runProducerOnTestCameras(cti, c.address, 1, c.frames, 0);
        if (!tallies.empty())
            cell.qz = tallies.front();
    }
    // Called even when the start failed, because a process or descriptor may be left to clean up.
    cell.qzCounters = stopCamera(camera);
    TestCamera camera2;
    if (startCamera(c, camera2))
        cell.arv = runCameraTestOnTestCamera(c);
    cell.arvCounters = stopCamera(camera2);
    return cell;
}

std::string lossWhere(const CameraSettings& c)
{
    char text[96];
    // %g drops trailing zeros, so a rate of 0.01 reads "1% loss" and 0.001 reads "0.1% loss".
    std::snprintf(text, sizeof text, "%ux%u, packet %u, %g%% loss, %s", c.width, c.height, c.packetSize,
                  c.dropRate * 100, c.resend ? "resend" : "no resend");
    return text;
}

// The counterpart of goal() for entries that are collected first and written later. Text beyond
// 1023 characters would be cut off, so name and detail have to stay short.
std::string goalJson(const std::string& name, double value, const char* compare, double target, bool met,
                     const std::string& detail)
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "{\"name\": %s, \"value\": %.6g, \"compare\": \"%s\", \"target\": %.6g, \"met\": %s, \"detail\": %s}",
                  quoted(name).c_str(), value, compare, target, met ? "true" : "false", quoted(detail).c_str());
    return text;
}

// Gives a named member without the braces around it, ready to be put into a larger object. The
// lost figure is worked out from sent; lost_counter is what the producer itself counted.
std::string tallyJson(const char* name, const Tally& t, uint64_t sent)
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "\"%s\": {\"ok\": %s, \"complete\": %llu, \"incomplete\": %llu, \"lost\": %llu, "
                  "\"lost_counter\": %llu, \"incomplete_counter\": %llu, \"errors\": %llu, \"cpu_us_per_frame\": %.6g}",
                  name, t.ok ? "true" : "false", static_cast<unsigned long long>(t.complete),
                  static_cast<unsigned long long>(t.incomplete), static_cast<unsigned long long>(t.lost(sent)),
                  static_cast<unsigned long long>(t.lostCounter), static_cast<unsigned long long>(t.incompleteCounter),
                  static_cast<unsigned long long>(t.errors), t.cpuPerFrameUs());
    return text;
}

std::vector<CameraSettings> lossSettings(bool quick)
{
    // The full set has 2 sizes * 2 packet sizes * 5 loss cases = 20 cells: no loss once, and two
    // loss rates with and without resend. The quick set has 2.
    std::vector<CameraSettings> cells;
    const std::vector<std::pair<uint32_t, uint32_t>> sizes =
        quick ? std::vector<std::pair<uint32_t, uint32_t>>{{640, 480}}
              : std::vector<std::pair<uint32_t, uint32_t>>{{640, 480}, {1920, 1080}};
    const std::vector<uint32_t> packets = quick ? std::vector<uint32_t>{8000} : std::vector<uint32_t>{1500, 8000};
    const std::vector<double> rates = quick ? std::vector<double>{0.01} : std::vector<double>{0, 0.001, 0.01};
    for (const auto& [w, h] : sizes)
        for (const uint32_t packet : packets)
            for (const double rate : rates)
                for (const bool resend : {true, false}) {
                    if (rate == 0 && !resend)
                        continue; // nothing to resend: the same cell
                    CameraSettings c;
                    c.width = w, c.height = h, c.packetSize = packet, c.dropRate = rate, c.resend = resend;
                    c.frames = quick ? 40 : 150;
                    cells.push_back(c);
                }
    return cells;
}

// Takes a copy, so sorting does not disturb the caller's list. For an even count it is the mean of
// the middle two: 1, 2, 4 and 9 give 3. An empty list gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t m = values.size() / 2;
    return values.size() % 2 != 0 ? values[m] : (values[m - 1] + values[m]) / 2;
}

// The lossy-link section: prints its table, adds its goals and cells to
// `extra`; false when a run could not be made.
bool lossSection(const char* cti, bool quick, Extra& extra)
{
    std::printf("\nlossy link: qz-test-gv-camera, 30 fps, Mono8, frames complete / incomplete / lost\n");
    std::printf("%-10s %6s %6s %-6s | %5s %5s %5s %6s %8s | %5s %5s %5s %8s | %6s\n", "size", "packet", "loss",
                "resend", "qz ok", "incpl", "lost", "errors", "qz us/fr", "arv", "fail", "lost", "arv us/f", "cpu");
    std::string cells = "\"loss_cells\": [";
    bool sound = true, noErrors = true, deliversAravisCompletes = true;
    // Starts far above what a frame count can reach here, so the first cell replaces it.
    double worstMargin = 1e9;
    std::vector<double> cpuRatios;
    std::vector<std::string> completeGoals;
    for (const CameraSettings& c : lossSettings(quick)) {
        const LossCell cell = runLossCell(cti, c);
        const uint64_t sent = c.frames;
        const bool ok = cell.qz.ok && cell.arv.ok;
        sound = sound && ok;
        // 0 stands for a comparison that could not be made; such cells are kept out of the median
        // below.
        const double cpuRatio =
            cell.arv.cpuPerFrameUs() > 0 ? cell.qz.cpuPerFrameUs() / cell.arv.cpuPerFrameUs() : 0;
        if (cpuRatio > 0)
            cpuRatios.push_back(cpuRatio);
        noErrors = noErrors && cell.qz.errors == 0;
        // How many more frames the producer delivered than Aravis completed: 148 complete and 2
        // incomplete against 147 give 3. Worked out in double because it can be negative.
        const double margin =
            static_cast<double>(cell.qz.complete + cell.qz.incomplete) - static_cast<double>(cell.arv.complete);
        worstMargin = std::min(worstMargin, margin);
        // One cell that failed or fell below 0 misses the goal for the whole section, even if
        // worstMargin itself looks fine.
        deliversAravisCompletes = deliversAravisCompletes && ok && margin >= 0;
        std::printf("%4ux%-5u %6u %5.1f%% %-6s | %5llu %5llu %5llu %6llu %8.1f | %5llu %5llu %5llu %8.1f | %6.2f%s\n",
                    c.width, c.height, c.packetSize, c.dropRate * 100, c.resend ? "yes" : "no",
                    static_cast<unsigned long long>(cell.qz.complete), static_cast<unsigned long long>(cell.qz.incomplete),
                    static_cast<unsigned long long>(cell.qz.lost(sent)), static_cast<unsigned long long>(cell.qz.errors),
                    cell.qz.cpuPerFrameUs(), static_cast<unsigned long long>(cell.arv.complete),
                    static_cast<unsigned long long>(cell.arv.incomplete),
                    static_cast<unsigned long long>(cell.arv.lost(sent)), cell.arv.cpuPerFrameUs(), cpuRatio,
                    ok ? "" : "  FAILED");
        std::fflush(stdout);
        char head[192];
        // The text still ends in "[" just before the first cell, which decides whether a comma is
        // needed.
        std::snprintf(head, sizeof head,
                      "%s\n    {\"width\": %u, \"height\": %u, \"packet_size\": %u, \"fps\": %u, \"frames\": %u, "
                      "\"drop_rate\": %g, \"resend\": %s, ",
                      cells.back() == '[' ? "" : ",", c.width, c.height, c.packetSize, c.fps, c.frames, c.dropRate,
                      c.resend ? "true" : "false");
        cells += head + tallyJson("qz", cell.qz, sent) + ", " + tallyJson("arv", cell.arv, sent) +
                 ", \"camera_qz\": " + quoted(cell.qzCounters) + ", \"camera_arv\": " + quoted(cell.arvCounters) +
                 ", \"cpu_per_frame_vs_arv\": " + std::to_string(cpuRatio) + "}";
        // The exact comparison works, because lossSettings uses the same literal 0.01. If the
        // rates there change, this has to follow, or the goal disappears from the report.
        if (c.dropRate == 0.01 && c.resend) {
            // With 150 frames, 149 complete give 0.993 and meet the goal; 148 give 0.987 and miss
            // it.
            const double share = static_cast<double>(cell.qz.complete) / static_cast<double>(sent);
            completeGoals.push_back(goalJson("GigE lossy link, complete through the producer, " + lossWhere(c), share,
                                             ">=", 0.99, ok && share >= 0.99,
                                             std::to_string(cell.qz.complete) + " of " + std::to_string(sent)));
        }
    }
    extra.sections.push_back(cells + "\n  ]");
    extra.goals.insert(extra.goals.end(), completeGoals.begin(), completeGoals.end());
    extra.goals.push_back(goalJson("GigE lossy link, producer complete + incomplete less Aravis's complete, worst cell",
                                   worstMargin, ">=", 0, deliversAravisCompletes, "frames"));
    // The value is a flag, 0 or 1, and not the number of events; the numbers are in the cells.
    extra.goals.push_back(goalJson("GigE lossy link, error events at any loss", noErrors ? 0 : 1, "<=", 0, noErrors, ""));
    // "report" marks a figure without a limit, so it is written as met whatever its value.
    extra.goals.push_back(goalJson("GigE lossy link, CPU per frame vs arv-camera-test, median of the cells",
                                   median(cpuRatios), "report", 0, true, ""));
    std::printf("qz: through the producer (incpl: delivered with BUFFER_INFO_IS_INCOMPLETE; lost: never delivered;\n"
                "errors: error events); arv: arv-camera-test (complete buffers, failures, lost); cpu: CPU per frame,\n"
                "producer / arv-camera-test\n");
    // Missed goals do not count here: false means that a client run failed in at least one cell.
    return sound;
}

// ---- Several cameras on one link ----

constexpr double kLinkBitsPerSecond = 1e9;
// 14 + 4 + 8 + 12 bytes. They take time on the wire but are not part of the packet size.
constexpr uint32_t kEthernetOverhead = 38; // header, frame check, preamble, gap
// 20 + 8 + 8 bytes. They are part of the packet size, so a packet of 1500 carries 1464 bytes of
// image.
constexpr uint32_t kGvspHeaders = 36;      // IP, UDP and GVSP headers in each packet

// Each of `n` cameras at its share of the link: GevSCPD of (n - 1) packet
// times on the wire between its packets (ticks of 1 ns), and a frame rate
// whose frames fill at most 90 % of the share.
CameraSettings linkShare(size_t n, uint32_t width, uint32_t height, uint32_t packetSize, uint32_t frames)
{
    CameraSettings c;
    c.width = width, c.height = height, c.packetSize = packetSize, c.frames = frames;
    // The full time a packet occupies the link: (1500 + 38) * 8 = 12304 bits, or about 12.3 us at
    // 1 Gbit/s.
    const double packetBits = (packetSize + kEthernetOverhead) * 8.0;
    // The gap leaves room for one packet from each of the other cameras: about 12304 ticks for two
    // cameras and 36912 for four.
    c.packetDelay = static_cast<uint32_t>(static_cast<double>(n - 1) * packetBits / kLinkBitsPerSecond * 1e9);
    // 1280x720 at one byte per pixel needs 630 packets of 1464 bytes; the 2 added are the leader
    // and the trailer of the frame, which makes 632.
    const double packets = std::ceil(double(width) * height / (packetSize - kGvspHeaders)) + 2;
    const double share = kLinkBitsPerSecond / static_cast<double>(n);
    // Capped at 30 fps. For 1280x720 in packets of 1500, two cameras could reach 57 and are held
    // at 30; four get 28.
    c.fps = static_cast<uint32_t>(std::min(30.0, std::floor(0.9 * share / (packets * packetBits))));
    return c;
}

// Where the cameras of this section run: on loopback, or behind the shared
// link that tests/gige/netns-link.sh sets up (its QZB_… variables).
struct Link {
    std::string prefix = "127.0.0", netns, name = "loopback";
};

Link linkFromEnvironment()
{
    Link link;
    // An unset or empty variable means loopback, and the prefix and name variables are then not
    // looked at.
    if (const char* netns = std::getenv("QZB_CAMERA_NETNS"); netns != nullptr && *netns != 0) {
        link.netns = netns;
        const char* prefix = std::getenv("QZB_CAMERA_PREFIX");
        const char* name = std::getenv("QZB_LINK");
        link.prefix = prefix != nullptr ? prefix : "10.213.0";
        link.name = name != nullptr ? name : "shared link";
    }
    return link;
}

std::string cameraAddress(const Link& link, size_t i)
{
    // The first camera gets .2, the second .3; .1 is left free.
    return link.prefix + "." + std::to_string(i + 2);
}

// N cameras streamed at once through one producer process; prints a line per
// camera, adds a goal and the runs to `extra`.
bool camerasRun(const char* cti, const Link& link, size_t n, bool paced, bool quick, Extra& extra, std::string& runs)
{
    // Paced and unpaced runs use the same frame rate, so GevSCPD is the one thing that differs
    // between them.
    CameraSettings settings = linkShare(n, 1280, 720, 1500, quick ? 40 : 150);
    const uint32_t delay = paced ? settings.packetDelay : 0;
    std::vector<TestCamera> cameras(n);
    std::string addresses;
    bool started = true;
    for (size_t i = 0; i < n; ++i) {
        CameraSettings c = settings;
        c.address = cameraAddress(link, i);
        c.netns = link.netns;
        c.packetDelay = 0; // the consumer sets GevSCPD
        // startCamera stands first, so the remaining cameras are started even after one has
        // failed; the stop loop below handles them alike.
        started = startCamera(c, cameras[i]) && started;
        // The comma-separated list that the child finds in QZ_GIGE_CAMERAS.
        addresses += (i == 0 ? "" : ",") + c.address;
    }
    std::vector<Tally> tallies;
    // Without the full set of cameras there is nothing to compare, so the producer is not run, but
    // the cameras are still stopped below.
    if (started)
        tallies = runProducerOnTestCameras(cti, addresses, n, settings.frames, delay);
    std::vector<std::string> counters;
    for (auto& camera : cameras)
        counters.push_back(stopCamera(camera));
    bool ok = started && tallies.size() == n;
    uint64_t lost = 0, incomplete = 0, resent = 0;
    // Adds up the resent packets over the cameras. 15 is the length of "packets_resent="; a line
    // without it adds nothing.
    for (const std::string& line : counters)
        if (const size_t at = line.find("packets_resent="); at != std::string::npos)
            resent += std::strtoull(line.c_str() + at + 15, nullptr, 10);
    // Tallies come in the order in which the producer lists its devices, counters in the order in
    // which the cameras were started. They are paired by index, so the two orders have to agree.
    for (size_t i = 0; i < tallies.size(); ++i) {
        const Tally& t = tallies[i];
        ok = ok && t.ok;
        lost += t.lost(settings.frames);
        incomplete += t.incomplete;
        std::printf("%7zu %9u %5u %-34s | %6llu %6llu %6llu %6llu | %s\n", n, delay, settings.fps, t.device.c_str(),
                    static_cast<unsigned long long>(t.complete), static_cast<unsigned long long>(t.incomplete),
                    static_cast<unsigned long long>(t.lost(settings.frames)), static_cast<unsigned long long>(t.errors),
                    i < counters.size() ? counters[i].c_str() : "");
        char head[192];
        std::snprintf(head, sizeof head,
                      "%s\n    {\"cameras\": %zu, \"packet_delay_ticks\": %u, \"width\": %u, \"height\": %u, "
                      "\"packet_size\": %u, \"fps\": %u, \"frames\": %u, \"device\": %s, ",
                      runs.back() == '[' ? "" : ",", n, delay, settings.width, settings.height, settings.packetSize, settings.fps,
                      settings.frames, quoted(t.device).c_str());
        runs += head + tallyJson("qz", t, settings.frames) + ", \"camera\": " +
                quoted(i < counters.size() ? counters[i] : "") + "}";
    }
    if (!ok)
        std::printf("%7zu %9u %5u  FAILED (%zu of %zu devices streamed)\n", n, delay, settings.fps, tallies.size(), n);
    std::fflush(stdout);
    char where[128];
    std::snprintf(where, sizeof where, "%zu cameras on %s, 1280x720, packet 1500, %u fps each, GevSCPD %u", n,
                  link.netns.empty() ? "loopback" : "a 1 Gbit/s link", settings.fps, delay);
    // Without pacing, losses are reported and not judged. With pacing, the goal is that no frame
    // is lost.
    extra.goals.push_back(goalJson(std::string("GigE frames lost, ") + where, static_cast<double>(lost),
                                   paced ? "<=" : "report", 0, ok && (!paced || lost == 0),
                                   std::to_string(incomplete) + " incomplete, " + std::to_string(resent) +
                                       " packets resent"));
    // Lost frames miss the goal but do not fail the run; false means that a camera did not start
    // or a device did not stream.
    return ok;
}

bool camerasSection(const char* cti, bool quick, Extra& extra)
{
    const Link link = linkFromEnvironment();
    std::printf("\nseveral cameras on one link (%s): qz-test-gv-camera at %s.2, .3, ..., each at its share of "
                "1 Gbit/s,\n1280x720 Mono8, packet 1500, all streamed at once through one producer process\n",
                link.name.c_str(), link.prefix.c_str());
    std::printf("%7s %9s %5s %-34s | %6s %6s %6s %6s | %s\n", "cameras", "GevSCPD", "fps", "device", "ok", "incpl",
                "lost", "errors", "camera counters");
    std::string runs = "\"camera_runs\": [";
    bool sound = true;
    // Runs two cameras unpaced and paced, then four. camerasRun stands before the && so that a
    // failed run does not skip the later ones.
    for (const size_t n : {size_t{2}, size_t{4}})
        for (const bool paced : {false, true})
            sound = camerasRun(cti, link, n, paced, quick, extra, runs) && sound;
    extra.sections.push_back(runs + "\n  ]");
    extra.sections.push_back("\"camera_link\": " + quoted(link.name));
    std::printf("GevSCPD in ticks of 1 ns, written by the consumer through the remote port; 0: unpaced\n");
    return sound;
}

// Which sections run: `--only fake,loss,cameras` (all by default).
struct Sections {
    bool fake = true, loss = true, cameras = true;
};

bool parseSections(const std::string& list, Sections& sections)
{
    // Cleared first, so that --only selects just what it names. After a false return the selection
    // may be half filled; main then exits with the usage text.
    sections = {false, false, false};
    // "fake,loss" is read as fake (0 to 4) and loss (5 to 9); then at is 10 and the loop ends. The
    // <= lets an empty list or a trailing comma come through as an empty name, which is refused.
    for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string name = list.substr(at, comma - at);
        if (name == "fake")
            sections.fake = true;
        else if (name == "loss")
            sections.loss = true;
        else if (name == "cameras")
            sections.cameras = true;
        else
            return false;
        at = comma + 1;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Sections sections;
    double window = 3, warmup = 2;
    bool quick = false;
    std::string jsonPath, commit = "unknown";
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        // The options apply in the order given: --seconds after --quick overrides its window,
        // while --seconds before it is overwritten.
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
            window = 1;
            warmup = 0.5;
        } else if (std::strcmp(argv[i], "--seconds") == 0 && hasValue) {
            // Text that is not a number gives 0, which the range check below refuses.
            window = std::strtod(argv[++i], nullptr);
        } else if (std::strcmp(argv[i], "--warmup") == 0 && hasValue) {
            warmup = std::strtod(argv[++i], nullptr);
        } else if (std::strcmp(argv[i], "--json") == 0 && hasValue) {
            jsonPath = argv[++i];
        } else if (std::strcmp(argv[i], "--commit") == 0 && hasValue) {
            commit = argv[++i];
        } else if (std::strcmp(argv[i], "--only") == 0 && hasValue && parseSections(argv[i + 1], sections)) {
            ++i;
        } else {
            std::fprintf(stderr, "usage: qz-gige-benchmark [--only fake,loss,cameras] [--seconds S] [--warmup W] "
                                 "[--quick] [--json PATH] [--commit TEXT]\n");
            return 2;
        }
    }
    // Written as a negated range so that NaN is refused as well, because comparisons with it are
    // false. At least 1 s is needed, as arv-camera-test prints its rate once per second.
    if (!(window >= 1 && window < 600) || !(warmup >= 0.5 && warmup < 60)) {
        std::fprintf(stderr, "qz-gige-benchmark: --seconds must be 1 to 600, --warmup 0.5 to 60\n");
        return 2;
    }
    // Taken before the first run, so that the report shows how busy the machine was before the
    // benchmark added its own load.
    const std::string loadAtStart = loadAverage();
    const auto windowFromNow = [&] {
        const auto begin = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(warmup));
        return Window{begin, begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(window))};
    };
    // The fake camera is needed just for its own section, while arv-camera-test is checked
    // whatever sections are chosen.
    if ((sections.fake && ::access(kFakeCamera, X_OK) != 0) || ::access(kCameraTest, X_OK) != 0) {
        std::printf("skipped: %s or %s missing (Debian package aravis-tools)\n", kFakeCamera, kCameraTest);
        return 77;
    }
    if ((sections.loss || sections.cameras) && ::access(testCameraPath().c_str(), X_OK) != 0) {
        std::printf("skipped: %s missing (built with the project)\n", testCameraPath().c_str());
        return 77;
    }
    // Discovery sends broadcasts, so without this sign of a private namespace nothing is started.
    if (std::getenv("QZ_GIGE_TEST_NETNS") == nullptr) {
        std::printf("skipped: run inside a private network namespace (tests/gige/netns-run.sh)\n");
        return 77;
    }
    const std::string cti = std::string(QZ_BIN_DIR) + "/QzProducerGEV.cti";
    // Set before the first child is forked, so the producer in the fake section inherits it; the
    // test-camera sections replace it in their own children.
    setenv("QZ_GIGE_CAMERAS", "127.0.0.1", 1);
    setenv("QZ_VIRTUAL_CAMERAS", "0", 1);

    std::vector<Row> rows;
    bool sound = true; // every run made, no frame lost
    if (sections.fake)
        sound = fakeSection(cti, quick, windowFromNow, rows);
    Extra extra;
    // The section stands before the && so that it runs even when an earlier one failed.
    if (sections.loss)
        sound = lossSection(cti.c_str(), quick, extra) && sound;
    if (sections.cameras)
        sound = camerasSection(cti.c_str(), quick, extra) && sound;
    // The report is written even after a failed run, with the failures marked in it. A report that
    // cannot be written makes the program exit with 1 as well.
    if (!jsonPath.empty()) {
        if (!writeJson(jsonPath, rows, extra, commit, loadAtStart, window, warmup)) {
            std::fprintf(stderr, "qz-gige-benchmark: cannot write %s\n", jsonPath.c_str());
            return 1;
        }
        std::printf("JSON: %s\n", jsonPath.c_str());
    }
    if (!sound)
        std::fprintf(stderr, "qz-gige-benchmark: frames lost or a run failed\n");
    return sound ? 0 : 1;
}
