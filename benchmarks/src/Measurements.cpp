#include "Measurements.h"

#include <dirent.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

namespace qzbench {

using namespace GenTL;

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000000000;
// A gap between two deliveries this long means the acquisition thread slept
// in its empty-queue poll (5 ms); no frame of these sizes takes that long.
constexpr int64_t kPollGapNs = 4 * kMs;

struct FrameSize {
    const char* name;
    uint32_t width;
    uint32_t height;
    std::size_t bytes() const { return static_cast<std::size_t>(width) * height; }
};

constexpr FrameSize k64KiB{"64 KiB", 256, 256};
constexpr FrameSize k1MiB{"1 MiB", 1024, 1024};
constexpr FrameSize k8MiB{"8 MiB", 4096, 2048};

void check(bool ok, const std::string& error)
{
    if (!ok)
        throw std::runtime_error(error);
}

void configure(uint32_t camera, const FrameSize& size, double fps)
{
    std::string error;
    check(configureCamera(camera, size.width, size.height, fps, error), error);
}

int64_t seconds(double s) { return static_cast<int64_t>(s * 1e9); }

// ---- Thread CPU time -----------------------------------------------------------

std::set<long> taskIds()
{
    std::set<long> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                ids.insert(std::strtol(entry->d_name, nullptr, 10));
        }
        closedir(dir);
    }
    return ids;
}

// CPU time of a thread of this process in ns, from its per-thread CPU clock
// (the clock id glibc's pthread_getcpuclockid makes from a thread id), or from
// /proc/self/task/TID/schedstat.
int64_t threadCpuNs(long tid)
{
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned long>(tid) << 3) | 6);
    timespec t{};
    if (clock_gettime(clock, &t) == 0)
        return static_cast<int64_t>(t.tv_sec) * kSecond + t.tv_nsec;
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    int64_t ns = -1;
    in >> ns;
    return ns;
}

// The thread's voluntary context switches: each is one sleep.
int64_t threadSleeps(long tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::strtoll(line.c_str() + 24, nullptr, 10);
    }
    return -1;
}

void addGoal(Context& c, Goal goal)
{
    c.goals.push_back(std::move(goal));
}

// ---- Throughput loops --------------------------------------------------------

struct LoopResult {
    double fps = 0;
    uint64_t frames = 0;
    double pollStallsPerSecond = 0;
    double pollStalledFraction = 0; // of the measured time
    double cpuPerFrameUs = 0;       // of the thread that takes frames from the camera library
};

// Counts frames delivered after a warm-up of 0.1 s for `duration` ns;
// `take` waits for one frame and returns its arrival time, `cpuNs` reads the
// CPU clock of the thread that calls the camera library.
template <typename Take, typename CpuClock>
LoopResult countFrames(int64_t duration, Take&& take, CpuClock&& cpuNs)
{
    const int64_t warmUpEnd = nowNs() + 100 * kMs;
    int64_t t = take();
    while (t < warmUpEnd)
        t = take();
    LoopResult r;
    const int64_t begin = t;
    const int64_t cpuBegin = cpuNs();
    int64_t last = t;
    int64_t stalled = 0;
    uint64_t stalls = 0;
    while (last - begin < duration) {
        t = take();
        if (t - last >= kPollGapNs) {
            ++stalls;
            stalled += t - last;
        }
        last = t;
        ++r.frames;
    }
    const int64_t cpuEnd = cpuNs();
    const double elapsed = static_cast<double>(last - begin) / 1e9;
    r.fps = static_cast<double>(r.frames) / elapsed;
    r.pollStallsPerSecond = static_cast<double>(stalls) / elapsed;
    r.pollStalledFraction = static_cast<double>(stalled) / static_cast<double>(last - begin);
    r.cpuPerFrameUs = static_cast<double>(cpuEnd - cpuBegin) / 1e3 / static_cast<double>(r.frames);
    return r;
}

// The one thread that appeared between the two snapshots (the acquisition
// thread), or -1.
long newThread(const std::set<long>& before, const std::set<long>& after)
{
    long found = -1;
    for (const long id : after) {
        if (before.count(id) == 0) {
            if (found != -1)
                return -1;
            found = id;
        }
    }
    return found;
}

// EventGetData → DSQueueBuffer through the producer.
LoopResult gentlLoop(Producer& producer, uint32_t camera, const BufferSet& buffers, int64_t duration)
{
    std::string error;
    Stream stream;
    check(stream.open(producer, camera, buffers, error), error);
    const std::set<long> before = taskIds();
    check(stream.start(error), error);
    const long acquisitionThread = newThread(before, taskIds());
    const LoopResult r = countFrames(
        duration,
        [&] {
            BUFFER_HANDLE h = nullptr;
            const GC_ERROR e = stream.next(h, 2000);
            const int64_t t = nowNs();
            check(e == GC_ERR_SUCCESS, gentlError("EventGetData", e));
            stream.queue(h);
            return t;
        },
        [&] { return acquisitionThread > 0 ? threadCpuNs(acquisitionThread) : 0; });
    check(stream.stop(error), error);
    return r;
}

// QZ_CC_GetOneFrameTimeout into the same buffers, in turn.
LoopResult directLoop(uint32_t camera, const BufferSet& buffers, int64_t duration)
{
    std::string error;
    DirectCamera direct;
    check(direct.open(camera, error), error);
    check(direct.start(error), error);
    CameraFrameInfo info{};
    std::size_t next = 0;
    const LoopResult r = countFrames(
        duration,
        [&] {
            const int e = direct.frame(buffers[next], buffers.size(), info, 2000);
            const int64_t t = nowNs();
            check(e == 0, "QZ_CC_GetOneFrameTimeout failed: " + std::to_string(e));
            next = next + 1 == buffers.count() ? 0 : next + 1;
            return t;
        },
        [] {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return static_cast<int64_t>(t.tv_sec) * kSecond + t.tv_nsec;
        });
    direct.stop();
    return r;
}

} // namespace

// ---- (1) Throughput ------------------------------------------------------------

Json measureThroughput(Context& c)
{
    const Options& o = c.options;
    Json out = Json::array();
    c.table.section("(1) Throughput, unpaced: EventGetData -> DSQueueBuffer vs QZ_CC_GetOneFrameTimeout into the "
                    "same buffers (fps median [min .. max]; poll gaps: deliveries >= 4 ms apart, the acquisition "
                    "thread's 5 ms sleep on an empty input queue)");
    c.table.row({"frame", "buffers", "GenTL fps", "direct fps", "GenTL/direct", "us/frame added",
                 "CPU us/frame acq thread", "CPU us/frame direct", "poll gaps/s", "time in poll"});
    // The matrix, and 1 MiB with 64 buffers: about 2 ms of frames, so
    // that a consumer held off for that long still finds buffers queued.
    struct Case {
        FrameSize size;
        std::size_t count;
    };
    const Case cases[] = {{k64KiB, 4}, {k64KiB, 16}, {k1MiB, 4}, {k1MiB, 16}, {k1MiB, 64}, {k8MiB, 4}, {k8MiB, 16}};
    const int64_t duration = seconds(o.loopSeconds);
    for (const Case& k : cases) {
        const FrameSize& size = k.size;
        const std::size_t count = k.count;
        configure(0, size, 0);
        BufferSet buffers(count, size.bytes());
        check(buffers.ok(), "cannot allocate frame buffers");
        std::vector<double> gentl, direct, ratio, stalls, stalled, gentlCpu, directCpu;
        for (int rep = 0; rep < o.repetitions; ++rep) {
            // Alternating order, so that drift of the machine hits both.
            LoopResult g, d;
            if (rep % 2 == 0) {
                g = gentlLoop(c.producer, 0, buffers, duration);
                d = directLoop(0, buffers, duration);
            } else {
                d = directLoop(0, buffers, duration);
                g = gentlLoop(c.producer, 0, buffers, duration);
            }
            gentl.push_back(g.fps);
            direct.push_back(d.fps);
            ratio.push_back(g.fps / d.fps);
            stalls.push_back(g.pollStallsPerSecond);
            stalled.push_back(g.pollStalledFraction * 100);
            gentlCpu.push_back(g.cpuPerFrameUs);
            directCpu.push_back(d.cpuPerFrameUs);
        }
        const Summary gs = summarize(gentl), ds = summarize(direct), rs = summarize(ratio),
                      ss = summarize(stalls), fs = summarize(stalled), gc = summarize(gentlCpu),
                      dc = summarize(directCpu);
        const double addedUs = (1.0 / gs.median - 1.0 / ds.median) * 1e6;
        c.table.row({size.name, std::to_string(count), range(gs), range(ds), range(rs, "%.3f"),
                     format("%.2f", addedUs), format("%.2f", gc.median), format("%.2f", dc.median),
                     format("%.1f", ss.median), format("%.1f %%", fs.median)});
        out.push(Json::object()
                     .set("frame_bytes", static_cast<uint64_t>(size.bytes()))
                     .set("frame", size.name)
                     .set("buffers", static_cast<uint64_t>(count))
                     .set("gentl_fps", toJson(gs))
                     .set("direct_fps", toJson(ds))
                     .set("ratio", toJson(rs))
                     .set("us_added_per_frame", addedUs)
                     .set("acquisition_thread_cpu_us_per_frame", toJson(gc))
                     .set("direct_cpu_us_per_frame", toJson(dc))
                     .set("poll_gaps_per_s", toJson(ss))
                     .set("poll_time_percent", toJson(fs)));
        if (count == 16 && size.bytes() >= k1MiB.bytes()) {
            addGoal(c, {format("GenTL/direct at %s, 16 buffers", size.name), format("%.3f", rs.median),
                        ">= 0.97", rs.median >= 0.97, ""});
        }
        if (count == 4 && size.bytes() == k64KiB.bytes()) {
            addGoal(c, {"cost of the fixed 5 ms empty-queue poll (64 KiB, 4 buffers)",
                        format("GenTL/direct %.3f, %.0f poll gaps/s, %.0f %% of the time in them", rs.median,
                               ss.median, fs.median),
                        "reported, not a goal", true, "poll"});
        }
    }
    return out;
}

// ---- (2) Paced ---------------------------------------------------------------------

namespace {

struct PacedResult {
    uint64_t produced = 0;
    uint64_t delivered = 0;
    uint64_t lost = 0;
    double fps = 0;
};

// Follows the frame numbers of a paced run: `take` returns the next frame's
// number. Numbers count from 1 at the start, so frames before the first one
// delivered are lost too.
template <typename Take>
PacedResult followFrameIds(int64_t duration, Take&& take)
{
    PacedResult r;
    const int64_t begin = nowNs();
    const int64_t end = begin + duration;
    uint64_t last = 0;
    int64_t arrival = begin;
    while (arrival < end) {
        const uint64_t id = take();
        arrival = nowNs();
        if (id > last + 1)
            r.lost += id - last - 1;
        last = std::max(last, id);
        ++r.delivered;
    }
    r.produced = last;
    r.fps = static_cast<double>(r.delivered) / (static_cast<double>(arrival - begin) / 1e9);
    return r;
}

} // namespace

Json measurePaced(Context& c)
{
    const Options& o = c.options;
    struct Case {
        FrameSize size;
        double fps;
    };
    const Case cases[] = {{k64KiB, 2000}, {k8MiB, 200}};
    const int64_t duration = seconds(o.pacedSeconds);
    Json out = Json::array();
    c.table.section(format("(2) Paced, 8 buffers, %.0f s each; the direct loop on the same camera is the baseline",
                           o.pacedSeconds));
    c.table.row({"frame", "fps set", "path", "produced", "delivered", "lost (ID gaps)", "delivered/produced",
                 "fps delivered"});
    for (const Case& k : cases) {
        configure(0, k.size, k.fps);
        BufferSet buffers(8, k.size.bytes());
        check(buffers.ok(), "cannot allocate frame buffers");
        std::string error;

        PacedResult gentl;
        {
            Stream stream;
            check(stream.open(c.producer, 0, buffers, error), error);
            check(stream.start(error), error);
            gentl = followFrameIds(duration, [&] {
                BUFFER_HANDLE h = nullptr;
                const GC_ERROR e = stream.next(h, 2000);
                check(e == GC_ERR_SUCCESS, gentlError("EventGetData", e));
                const uint64_t id = stream.bufferU64(h, BUFFER_INFO_FRAMEID);
                stream.queue(h);
                return id;
            });
            check(stream.stop(error), error);
        }
        PacedResult direct;
        {
            DirectCamera camera;
            check(camera.open(0, error), error);
            check(camera.start(error), error);
            CameraFrameInfo info{};
            std::size_t next = 0;
            direct = followFrameIds(duration, [&] {
                const int e = camera.frame(buffers[next], buffers.size(), info, 2000);
                check(e == 0, "QZ_CC_GetOneFrameTimeout failed: " + std::to_string(e));
                next = (next + 1) % buffers.count();
                return static_cast<uint64_t>(info.frameNumber);
            });
        }
        Json item = Json::object()
                        .set("frame", k.size.name)
                        .set("frame_bytes", static_cast<uint64_t>(k.size.bytes()))
                        .set("fps_set", k.fps)
                        .set("seconds", o.pacedSeconds);
        for (const auto& [name, r] : {std::pair<const char*, const PacedResult&>{"GenTL", gentl},
                                      std::pair<const char*, const PacedResult&>{"direct", direct}}) {
            const double share = static_cast<double>(r.delivered) / static_cast<double>(r.produced);
            c.table.row({k.size.name, format("%.0f", k.fps), name, std::to_string(r.produced),
                         std::to_string(r.delivered), std::to_string(r.lost), format("%.5f", share),
                         format("%.1f", r.fps)});
            item.set(name == std::string("GenTL") ? "gentl" : "direct",
                     Json::object()
                         .set("produced", r.produced)
                         .set("delivered", r.delivered)
                         .set("lost", r.lost)
                         .set("delivered_per_produced", share)
                         .set("fps_delivered", r.fps));
        }
        out.push(item);
        addGoal(c, {format("frames lost at %.0f fps x %s (GenTL)", k.fps, k.size.name),
                    format("%llu (direct loop, same run: %llu)", static_cast<unsigned long long>(gentl.lost),
                           static_cast<unsigned long long>(direct.lost)),
                    "0", gentl.lost == 0, ""});
    }
    return out;
}

// ---- (3) Latency -------------------------------------------------------------------

namespace {

constexpr int kLatencyWarmUp = 20;
// Frames of one block; the paths take turns block by block, so that drift of
// a shared machine reaches them all alike.
constexpr int kLatencyBlock = 500;

struct HandOff {
    std::vector<double> latencyUs; // post -> wake
    std::vector<double> postUs;    // the sem_post call itself, waking a sleeper
};

// A thread posts a semaphore once a millisecond, stamping the time just
// before; the waiting thread takes the time once it wakes.
HandOff bareHandOff(int samples)
{
    sem_t semaphore;
    sem_init(&semaphore, 0, 0);
    std::atomic<int64_t> postedAt{0};
    const int total = samples + kLatencyWarmUp;
    HandOff r;
    r.latencyUs.reserve(static_cast<std::size_t>(samples));
    r.postUs.reserve(static_cast<std::size_t>(total));
    std::thread poster([&] {
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (int i = 0; i < total; ++i) {
            next.tv_nsec += kMs;
            if (next.tv_nsec >= kSecond) {
                next.tv_nsec -= kSecond;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            const int64_t t = nowNs();
            postedAt.store(t, std::memory_order_relaxed);
            sem_post(&semaphore);
            if (i >= kLatencyWarmUp)
                r.postUs.push_back(static_cast<double>(nowNs() - t) / 1e3);
        }
    });
    for (int i = 0; i < total; ++i) {
        while (sem_wait(&semaphore) != 0) {
        }
        const int64_t t = nowNs();
        if (i >= kLatencyWarmUp)
            r.latencyUs.push_back(static_cast<double>(t - postedAt.load(std::memory_order_relaxed)) / 1e3);
    }
    poster.join();
    sem_destroy(&semaphore);
    return r;
}

std::vector<double> directLatency(int samples, const BufferSet& buffers)
{
    std::string error;
    DirectCamera direct;
    check(direct.open(0, error), error);
    check(direct.start(error), error);
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(samples));
    CameraFrameInfo info{};
    for (int i = 0; i < samples + kLatencyWarmUp; ++i) {
        const int e = direct.frame(buffers[static_cast<std::size_t>(i) % buffers.count()], buffers.size(), info, 2000);
        const int64_t t = nowNs();
        check(e == 0, "QZ_CC_GetOneFrameTimeout failed: " + std::to_string(e));
        if (i >= kLatencyWarmUp)
            latencies.push_back(static_cast<double>(t - frameStampNs(info)) / 1e3);
    }
    direct.stop();
    return latencies;
}

// The least a thread hand-off can add: one thread takes frames from the
// camera library and posts a semaphore per frame, the consumer waits on it.
std::vector<double> relayLatency(int samples, const BufferSet& buffers)
{
    std::string error;
    DirectCamera direct;
    check(direct.open(0, error), error);
    check(direct.start(error), error);
    const int total = samples + kLatencyWarmUp;
    std::vector<int64_t> stamps(buffers.count());
    sem_t semaphore;
    sem_init(&semaphore, 0, 0);
    std::atomic<bool> failed{false};
    std::thread relay([&] {
        CameraFrameInfo info{};
        for (int i = 0; i < total; ++i) {
            const std::size_t slot = static_cast<std::size_t>(i) % buffers.count();
            if (direct.frame(buffers[slot], buffers.size(), info, 2000) != 0)
                failed = true;
            stamps[slot] = frameStampNs(info);
            sem_post(&semaphore);
        }
    });
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(samples));
    for (int i = 0; i < total; ++i) {
        while (sem_wait(&semaphore) != 0) {
        }
        const int64_t t = nowNs();
        if (i >= kLatencyWarmUp)
            latencies.push_back(static_cast<double>(t - stamps[static_cast<std::size_t>(i) % buffers.count()]) / 1e3);
    }
    relay.join();
    sem_destroy(&semaphore);
    check(!failed, "a frame request of the relay failed");
    direct.stop();
    return latencies;
}

// Sleeps of the calling thread so far (its voluntary context switches).
int64_t ownSleeps() { return threadSleeps(static_cast<long>(gettid())); }

struct GentlLatency {
    std::vector<double> latencyUs;
    int64_t sleeps = 0; // the consumer's, over the measured frames
};

GentlLatency gentlLatency(Producer& producer, int samples, const BufferSet& buffers)
{
    std::string error;
    Stream stream;
    check(stream.open(producer, 0, buffers, error), error);
    check(stream.start(error), error);
    GentlLatency r;
    std::vector<double>& latencies = r.latencyUs;
    latencies.reserve(static_cast<std::size_t>(samples));
    int64_t sleepsAtStart = 0;
    for (int i = 0; i < samples + kLatencyWarmUp; ++i) {
        if (i == kLatencyWarmUp)
            sleepsAtStart = ownSleeps();
        BUFFER_HANDLE h = nullptr;
        const GC_ERROR e = stream.next(h, 2000);
        const int64_t t = nowNs();
        check(e == GC_ERR_SUCCESS, gentlError("EventGetData", e));
        const auto stamp = static_cast<int64_t>(stream.bufferU64(h, BUFFER_INFO_TIMESTAMP_NS));
        stream.queue(h);
        if (i >= kLatencyWarmUp)
            latencies.push_back(static_cast<double>(t - stamp) / 1e3);
    }
    r.sleeps = ownSleeps() - sleepsAtStart;
    check(stream.stop(error), error);
    return r;
}

std::string triple(const Percentiles& p)
{
    return format("%.1f / %.1f / %.1f", p.p50, p.p99, p.max);
}

} // namespace

Json measureLatency(Context& c)
{
    const Options& o = c.options;
    const int n = o.latencyFrames;
    configure(0, k64KiB, 1000);
    BufferSet buffers(8, k64KiB.bytes());
    check(buffers.ok(), "cannot allocate frame buffers");

    // Threads inherit the timer slack of the thread that starts them: the
    // producer's acquisition thread gets this one's.
    const long slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (o.latencyTimerSlackNs > 0)
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(o.latencyTimerSlackNs), 0, 0, 0);
    const long usedSlack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    std::vector<double> bareUs, postUs, directUs, relayUs, gentlUs;
    int64_t gentlSleeps = 0;
    auto append = [](std::vector<double>& to, const std::vector<double>& from) {
        to.insert(to.end(), from.begin(), from.end());
    };
    const int blocks = std::max(1, (n + kLatencyBlock - 1) / kLatencyBlock);
    for (int block = 0; block < blocks; ++block) {
        const int count = std::min(kLatencyBlock, n - block * kLatencyBlock);
        for (int turn = 0; turn < 4; ++turn) {
            switch ((turn + block) % 4) {
            case 0: {
                const HandOff h = bareHandOff(count);
                append(bareUs, h.latencyUs);
                append(postUs, h.postUs);
                break;
            }
            case 1: append(directUs, directLatency(count, buffers)); break;
            case 2: append(relayUs, relayLatency(count, buffers)); break;
            default: {
                const GentlLatency g = gentlLatency(c.producer, count, buffers);
                append(gentlUs, g.latencyUs);
                gentlSleeps += g.sleeps;
                break;
            }
            }
        }
    }
    const Percentiles bare = percentiles(bareUs);
    const Percentiles post = percentiles(postUs);
    const Percentiles direct = percentiles(directUs);
    const Percentiles relay = percentiles(relayUs);
    const Percentiles gentl = percentiles(gentlUs);
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);

    c.table.section(format("(3) Latency at 1000 fps, 64 KiB, 8 buffers, %d frames each in turns of %d, timer slack "
                           "%ld ns (us p50 / p99 / max)",
                           n, kLatencyBlock, usedSlack));
    c.table.row({"path", "p50 / p99 / max", "p50 x bare", "p99 x bare"});
    auto ratioRow = [&](const char* name, const Percentiles& p) {
        c.table.row({name, triple(p), format("%.2f", p.p50 / bare.p50), format("%.2f", p.p99 / bare.p99)});
    };
    ratioRow("bare semaphore post -> wake", bare);
    c.table.row({"  (its sem_post call, waking the sleeper)", triple(post), "", ""});
    ratioRow("camera stamp -> QZ_CC_GetOneFrameTimeout return (direct)", direct);
    ratioRow("camera stamp -> relay thread -> sem_wait return", relay);
    ratioRow("camera stamp -> EventGetData return (GenTL)", gentl);
    const double addedP50 = gentl.p50 - direct.p50;
    const double addedP99 = gentl.p99 - direct.p99;
    const double relayP50 = relay.p50 - direct.p50;
    const double relayP99 = relay.p99 - direct.p99;
    c.table.row({"relay - direct (a bare thread hand-off after the camera)",
                 format("%.1f / %.1f / -", relayP50, relayP99),
                 format("%.2f", relayP50 / bare.p50), format("%.2f", relayP99 / bare.p99)});
    c.table.row({"GenTL - direct (what the producer adds)", format("%.1f / %.1f / -", addedP50, addedP99),
                 format("%.2f", addedP50 / bare.p50), format("%.2f", addedP99 / bare.p99)});
    // One sleep per frame is the least a blocking consumer can do; more mean
    // it also blocked on a lock the acquisition thread held.
    const double sleepsPerFrame = static_cast<double>(gentlSleeps) / static_cast<double>(gentlUs.size());
    c.table.row({"GenTL consumer thread: sleeps per frame (1 = one wake-up each)", format("%.2f", sleepsPerFrame),
                 "", ""});

    addGoal(c, {"latency p50, camera stamp -> EventGetData, vs bare hand-off",
                format("%.2fx (%.1f vs %.1f us)", gentl.p50 / bare.p50, gentl.p50, bare.p50), "<= 1.5x",
                gentl.p50 <= 1.5 * bare.p50, ""});
    addGoal(c, {"latency p99, camera stamp -> EventGetData, vs bare hand-off",
                format("%.2fx (%.1f vs %.1f us)", gentl.p99 / bare.p99, gentl.p99, bare.p99), "<= 3x",
                gentl.p99 <= 3 * bare.p99, ""});
    addGoal(c, {"latency p50 the producer adds (GenTL - direct) vs bare hand-off",
                format("%.2fx (%.1f us)", addedP50 / bare.p50, addedP50), "<= 1.5x", addedP50 <= 1.5 * bare.p50, ""});
    addGoal(c, {"latency p99 the producer adds (GenTL - direct) vs bare hand-off",
                format("%.2fx (%.1f us)", addedP99 / bare.p99, addedP99), "<= 3x", addedP99 <= 3 * bare.p99, ""});

    return Json::object()
        .set("fps", 1000)
        .set("frame_bytes", static_cast<uint64_t>(k64KiB.bytes()))
        .set("timer_slack_ns", static_cast<int64_t>(usedSlack))
        .set("unit", "us")
        .set("bare_handoff", toJson(bare))
        .set("bare_sem_post_call", toJson(post))
        .set("direct", toJson(direct))
        .set("relay", toJson(relay))
        .set("gentl", toJson(gentl))
        .set("ratio_p50", gentl.p50 / bare.p50)
        .set("ratio_p99", gentl.p99 / bare.p99)
        .set("added_p50", addedP50)
        .set("added_p99", addedP99)
        .set("added_ratio_p50", addedP50 / bare.p50)
        .set("added_ratio_p99", addedP99 / bare.p99)
        .set("gentl_consumer_sleeps_per_frame", sleepsPerFrame)
        .set("relay_added_p50", relayP50)
        .set("relay_added_p99", relayP99);
}

// ---- (4) Per-call cost --------------------------------------------------------------

Json measureCallCost(Context& c)
{
    const Options& o = c.options;
    const std::size_t counts[] = {8, 256, 4096};
    constexpr std::size_t kCases = sizeof counts / sizeof counts[0];
    const std::size_t pairsPerRep = o.quick ? 100000 : 400000;
    Json out = Json::array();
    c.table.section("(4) Per-call cost, no acquisition (ns per buffer, median [min .. max]; one stream per count, on "
                    "cameras 0 to 2, measured in turns)");
    c.table.row({"announced", "DSQueueBuffer", "DSGetBufferInfo(SIZE_FILLED)", "pair", "pair / pair at 8"});
    // One stream per count, all open at once, so that the repetitions take
    // turns and a slow moment of the machine reaches every count alike.
    std::vector<std::unique_ptr<BufferSet>> buffers;
    std::vector<std::unique_ptr<Stream>> streams;
    for (std::size_t k = 0; k < kCases; ++k) {
        const auto camera = static_cast<uint32_t>(k);
        configure(camera, k64KiB, 0);
        buffers.push_back(std::make_unique<BufferSet>(counts[k], 64));
        check(buffers.back()->ok(), "cannot allocate buffers");
        streams.push_back(std::make_unique<Stream>());
        std::string error;
        check(streams.back()->open(c.producer, camera, *buffers.back(), error), error);
    }
    std::vector<double> queueNs[kCases], infoNs[kCases], pairNs[kCases];
    for (int rep = 0; rep < o.repetitions; ++rep) {
        for (std::size_t k = 0; k < kCases; ++k) {
            const DS_HANDLE ds = streams[k]->ds();
            const auto& handles = streams[k]->handles();
            const std::size_t rounds = std::max<std::size_t>(1, pairsPerRep / counts[k]);
            int64_t queueTotal = 0, infoTotal = 0;
            for (std::size_t round = 0; round < rounds; ++round) {
                const int64_t t0 = nowNs();
                for (BUFFER_HANDLE h : handles)
                    tl().DSQueueBuffer(ds, h);
                const int64_t t1 = nowNs();
                for (BUFFER_HANDLE h : handles) {
                    std::size_t filled = 0;
                    std::size_t size = sizeof filled;
                    INFO_DATATYPE type = 0;
                    tl().DSGetBufferInfo(ds, h, BUFFER_INFO_SIZE_FILLED, &type, &filled, &size);
                }
                const int64_t t2 = nowNs();
                queueTotal += t1 - t0;
                infoTotal += t2 - t1;
                // Untimed: empties the input queue for the next round.
                tl().DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD);
            }
            const double calls = static_cast<double>(rounds * counts[k]);
            queueNs[k].push_back(static_cast<double>(queueTotal) / calls);
            infoNs[k].push_back(static_cast<double>(infoTotal) / calls);
            pairNs[k].push_back(static_cast<double>(queueTotal + infoTotal) / calls);
        }
    }
    const double pairAt8 = summarize(pairNs[0]).median;
    for (std::size_t k = 0; k < kCases; ++k) {
        const Summary qs = summarize(queueNs[k]), is = summarize(infoNs[k]), ps = summarize(pairNs[k]);
        const double relative = ps.median / pairAt8;
        c.table.row({std::to_string(counts[k]), range(qs, "%.1f"), range(is, "%.1f"), range(ps, "%.1f"),
                     format("%.2f", relative)});
        out.push(Json::object()
                     .set("announced", static_cast<uint64_t>(counts[k]))
                     .set("queue_ns", toJson(qs))
                     .set("info_ns", toJson(is))
                     .set("pair_ns", toJson(ps))
                     .set("pair_relative_to_8", relative));
        if (counts[k] == 4096)
            addGoal(c, {"per-call cost at 4096 vs 8 buffers",
                        format("%.2fx (%.1f vs %.1f ns)", relative, ps.median, pairAt8),
                        "<= 2x", relative <= 2.0, ""});
    }
    return out;
}

// ---- (5) Idle thread and stop -------------------------------------------------------

Json measureIdleAndStop(Context& c)
{
    const Options& o = c.options;
    Json out = Json::object();
    c.table.section("(5) Acquisition thread with an empty input queue; DSStopAcquisition while streaming");

    // Idle: buffers announced, none queued.
    {
        configure(0, k64KiB, 0);
        BufferSet buffers(4, k64KiB.bytes());
        std::string error;
        Stream stream;
        check(stream.open(c.producer, 0, buffers, error), error);
        const std::set<long> before = taskIds();
        const GC_ERROR e = tl().DSStartAcquisition(stream.ds(), ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
        check(e == GC_ERR_SUCCESS, gentlError("DSStartAcquisition", e));
        const long tid = newThread(before, taskIds());
        check(tid > 0, "DSStartAcquisition did not start exactly one thread");
        usleep(50000);
        const int64_t cpu0 = threadCpuNs(tid), sleeps0 = threadSleeps(tid), wall0 = nowNs();
        usleep(static_cast<useconds_t>(o.idleSeconds * 1e6));
        const int64_t cpu1 = threadCpuNs(tid), sleeps1 = threadSleeps(tid), wall1 = nowNs();
        tl().DSStopAcquisition(stream.ds(), ACQ_STOP_FLAGS_DEFAULT);
        const double percent = 100.0 * static_cast<double>(cpu1 - cpu0) / static_cast<double>(wall1 - wall0);
        const double wakeups = static_cast<double>(sleeps1 - sleeps0) / (static_cast<double>(wall1 - wall0) / 1e9);
        const double perWakeUs = static_cast<double>(cpu1 - cpu0) / 1e3 / static_cast<double>(sleeps1 - sleeps0);
        c.table.row({format("idle acquisition thread (%.0f s)", o.idleSeconds), format("%.3f %% of a core", percent),
                     format("%.0f wake-ups/s", wakeups), format("%.1f us CPU per wake-up", perWakeUs)});
        out.set("idle", Json::object()
                            .set("seconds", o.idleSeconds)
                            .set("cpu_percent_of_core", percent)
                            .set("cpu_ns", cpu1 - cpu0)
                            .set("wakeups_per_s", wakeups)
                            .set("cpu_us_per_wakeup", perWakeUs));
        addGoal(c, {"idle acquisition thread CPU", format("%.3f %%", percent), "<= 0.5 %", percent <= 0.5, ""});
    }

    // Stop at a random point of a frame period while frames flow at 100 fps.
    {
        const double fps = 100;
        const double periodMs = 1000.0 / fps;
        configure(0, k64KiB, fps);
        BufferSet buffers(8, k64KiB.bytes());
        std::string error;
        Stream stream;
        check(stream.open(c.producer, 0, buffers, error), error);
        std::mt19937 random(12345);
        std::uniform_int_distribution<int> offsetUs(0, static_cast<int>(periodMs * 1000));
        std::vector<double> stopMs;
        for (int rep = 0; rep < o.stopRepetitions; ++rep) {
            check(stream.start(error), error);
            for (int frame = 0; frame < 3; ++frame) {
                BUFFER_HANDLE h = nullptr;
                const GC_ERROR e = stream.next(h, 2000);
                check(e == GC_ERR_SUCCESS, gentlError("EventGetData", e));
                stream.queue(h);
            }
            usleep(static_cast<useconds_t>(offsetUs(random)));
            const int64_t t0 = nowNs();
            const GC_ERROR e = tl().DSStopAcquisition(stream.ds(), ACQ_STOP_FLAGS_DEFAULT);
            const int64_t t1 = nowNs();
            check(e == GC_ERR_SUCCESS, gentlError("DSStopAcquisition", e));
            tl().DSFlushQueue(stream.ds(), ACQ_QUEUE_ALL_DISCARD);
            stopMs.push_back(static_cast<double>(t1 - t0) / 1e6);
        }
        const Summary s = summarize(stopMs);
        c.table.row({format("DSStopAcquisition at 100 fps (%d stops)", o.stopRepetitions),
                     range(s, "%.2f") + " ms", format("max %.2f frame periods", s.max / periodMs), ""});
        out.set("stop", Json::object()
                            .set("fps", fps)
                            .set("stops", o.stopRepetitions)
                            .set("ms", toJson(s))
                            .set("max_frame_periods", s.max / periodMs));
        addGoal(c, {"DSStopAcquisition while streaming at 100 fps (max)",
                    format("%.2f ms = %.2f periods", s.max, s.max / periodMs), "<= 2 periods (20 ms)",
                    s.max <= 2 * periodMs, ""});
    }
    return out;
}

// ---- (6) Scale -----------------------------------------------------------------------

namespace {

struct Aggregate {
    double fps = 0;
    double coresBusy = 0; // process CPU time over wall time while the threads ran
};

int64_t processCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * kSecond + t.tv_nsec;
}

// Frames per second of all `cameras` together, each one taken by a thread of
// its own over the same window. The producer's acquisition threads and the
// consumer threads inherit the calling thread's CPU affinity.
Aggregate aggregateFps(Producer& producer, uint32_t cameras, bool throughProducer, const std::vector<BufferSet*>& sets,
                       int64_t duration)
{
    std::string error;
    std::vector<std::unique_ptr<Stream>> streams;
    std::vector<std::unique_ptr<DirectCamera>> directs;
    for (uint32_t i = 0; i < cameras; ++i) {
        if (throughProducer) {
            streams.push_back(std::make_unique<Stream>());
            check(streams.back()->open(producer, i, *sets[i], error), error);
            check(streams.back()->start(error), error);
        } else {
            directs.push_back(std::make_unique<DirectCamera>());
            check(directs.back()->open(i, error), error);
            check(directs.back()->start(error), error);
        }
    }
    const int64_t begin = nowNs() + 200 * kMs;
    const int64_t end = begin + duration;
    std::vector<uint64_t> counts(cameras, 0);
    std::atomic<bool> failed{false};
    std::atomic<int64_t> cpuAtBegin{-1};
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < cameras; ++i) {
        threads.emplace_back([&, i] {
            CameraFrameInfo info{};
            std::size_t next = 0;
            uint64_t count = 0; // kept local: no shared cache line between threads
            for (;;) {
                bool ok = false;
                if (throughProducer) {
                    BUFFER_HANDLE h = nullptr;
                    ok = streams[i]->next(h, 2000) == GC_ERR_SUCCESS;
                    if (ok)
                        streams[i]->queue(h);
                } else {
                    ok = directs[i]->frame((*sets[i])[next], sets[i]->size(), info, 2000) == 0;
                    next = next + 1 == sets[i]->count() ? 0 : next + 1;
                }
                const int64_t t = nowNs();
                if (!ok) {
                    failed = true;
                    break;
                }
                if (t >= end)
                    break;
                if (t >= begin) {
                    if (count == 0 && i == 0)
                        cpuAtBegin = processCpuNs();
                    ++count;
                }
            }
            counts[i] = count;
        });
    }
    for (std::thread& t : threads)
        t.join();
    const int64_t cpuAtEnd = processCpuNs();
    check(!failed, "a frame request failed in the scale run");
    uint64_t total = 0;
    for (const uint64_t n : counts)
        total += n;
    Aggregate r;
    r.fps = static_cast<double>(total) / (static_cast<double>(duration) / 1e9);
    // The threads' last calls reach a little past the window: an estimate.
    r.coresBusy = static_cast<double>(cpuAtEnd - cpuAtBegin.load()) / static_cast<double>(duration);
    return r;
}

// The calling thread's affinity set to the first `cpus` CPUs it may use;
// restored by the destructor.
class CpuLimit {
public:
    explicit CpuLimit(int cpus)
    {
        CPU_ZERO(&saved_);
        sched_getaffinity(0, sizeof saved_, &saved_);
        if (cpus <= 0)
            return;
        cpu_set_t wanted;
        CPU_ZERO(&wanted);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &wanted);
                ++taken;
            }
        }
        changed_ = sched_setaffinity(0, sizeof wanted, &wanted) == 0;
    }
    ~CpuLimit()
    {
        if (changed_)
            sched_setaffinity(0, sizeof saved_, &saved_);
    }
    CpuLimit(const CpuLimit&) = delete;
    CpuLimit& operator=(const CpuLimit&) = delete;

private:
    cpu_set_t saved_;
    bool changed_ = false;
};

int usableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

} // namespace

Json measureScale(Context& c)
{
    const Options& o = c.options;
    const uint32_t available = cam().QZV_CameraCount();
    const int usable = usableCpus();
    const std::size_t bufferCount = 16;
    std::vector<std::unique_ptr<BufferSet>> owned;
    std::vector<BufferSet*> sets;
    for (uint32_t i = 0; i < std::min<uint32_t>(available, 8); ++i) {
        configure(i, k1MiB, 0);
        owned.push_back(std::make_unique<BufferSet>(bufferCount, k1MiB.bytes()));
        check(owned.back()->ok(), "cannot allocate frame buffers");
        sets.push_back(owned.back().get());
    }
    // On every usable CPU, and on two of them as on a two-core machine.
    std::vector<int> limits{usable};
    if (usable > 2)
        limits.push_back(2);
    Json out = Json::object().set("usable_cpus", usable);
    Json series = Json::array();
    const int64_t duration = seconds(o.scaleSeconds);
    for (const int cpus : limits) {
        const CpuLimit limit(cpus == usable ? 0 : cpus);
        c.table.section(format("(6) Scale on %d CPU%s: N cameras unpaced at 1 MiB, 16 buffers, a consumer thread each "
                               "(aggregate fps median [min .. max]; cores busy = process CPU time / wall time)",
                               cpus, cpus == 1 ? "" : "s"));
        c.table.row({"cameras", "GenTL fps", "GenTL / (N x one)", "cores busy", "direct fps", "direct / (N x one)",
                     "cores busy", "GenTL/direct"});
        Json rows = Json::array();
        double oneGentl = 0, oneDirect = 0;
        for (const uint32_t n : {1u, 2u, 4u, 8u}) {
            if (n > sets.size()) {
                c.table.row({std::to_string(n), "skipped: QZ_VIRTUAL_CAMERAS < " + std::to_string(n)});
                continue;
            }
            std::vector<double> gentl, direct, gentlCores, directCores;
            for (int rep = 0; rep < o.scaleRepetitions; ++rep) {
                const Aggregate g = aggregateFps(c.producer, n, true, sets, duration);
                const Aggregate d = aggregateFps(c.producer, n, false, sets, duration);
                gentl.push_back(g.fps);
                direct.push_back(d.fps);
                gentlCores.push_back(g.coresBusy);
                directCores.push_back(d.coresBusy);
            }
            const Summary gs = summarize(gentl), ds = summarize(direct), gc = summarize(gentlCores),
                          dc = summarize(directCores);
            if (n == 1) {
                oneGentl = gs.median;
                oneDirect = ds.median;
            }
            const double gentlScale = gs.median / (n * oneGentl);
            const double directScale = ds.median / (n * oneDirect);
            c.table.row({std::to_string(n), range(gs), format("%.3f", gentlScale), format("%.1f", gc.median), range(ds),
                         format("%.3f", directScale), format("%.1f", dc.median),
                         format("%.3f", gs.median / ds.median)});
            rows.push(Json::object()
                          .set("cameras", static_cast<uint64_t>(n))
                          .set("gentl_fps", toJson(gs))
                          .set("gentl_scale", gentlScale)
                          .set("gentl_cores_busy", gc.median)
                          .set("direct_fps", toJson(ds))
                          .set("direct_scale", directScale)
                          .set("direct_cores_busy", dc.median));
            if (n == 8) {
                addGoal(c, {format("8 cameras vs 8 x one camera (GenTL, %d CPUs)", cpus),
                            format("%.3f (direct loops, same run: %.3f; %.1f cores busy)", gentlScale, directScale,
                                   gc.median),
                            ">= 0.8", gentlScale >= 0.8, cpus == usable ? "" : "info"});
            }
        }
        series.push(Json::object().set("cpus", cpus).set("rows", rows));
    }
    out.set("series", series);
    return out;
}

} // namespace qzbench
