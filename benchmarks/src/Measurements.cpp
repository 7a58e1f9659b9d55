/*
 * Times a GenTL producer against two baselines, a relay thread with a semaphore hand-off and
 * direct calls of the camera library. The measurements cover throughput, paced loss, latency, call
 * cost, idling, stopping and scaling. Where paths are compared, helpers run them one after another
 * on the same cameras and buffers, and the order changes between repetitions. Results are
 * condensed to medians or percentiles, then go to the table, the goal list and the returned JSON.
 * Failed setup or frame requests end a measurement with an exception from check. Thread CPU
 * figures depend on finding the acquisition thread by comparing thread lists around the start.
 */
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

#include "Relay.h"

namespace qzbench {

using namespace GenTL;

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000000000;
// A gap between two deliveries this long means the acquisition thread slept
// in its empty-queue poll (5 ms); no frame of these sizes takes that long.
constexpr int64_t kPollGapNs = 4 * kMs;

// One byte per pixel is assumed throughout, so a frame's size is simply width times height: 4096 x
// 2048 gives 8388608 bytes, the 8 MiB of its label. A format with wider pixels would need bytes()
// changed, since every frame buffer that receives data is sized from it.
struct FrameSize {
    const char* name;
    uint32_t width;
    uint32_t height;
    // The cast widens the first factor before the multiplication, so the product is computed in
    // size_t and not in 32 bits.
    std::size_t bytes() const { return static_cast<std::size_t>(width) * height; }
};

constexpr FrameSize k64KiB{"64 KiB", 256, 256};
constexpr FrameSize k1MiB{"1 MiB", 1024, 1024};
constexpr FrameSize k8MiB{"8 MiB", 4096, 2048};

// Takes the message by reference on purpose: in calls such as check(stream.open(..., error),
// error) the text is filled in while the first argument is evaluated. A reference sees that text
// whichever argument is evaluated first; a parameter taken by value could be copied while the
// string is still empty.
void check(bool ok, const std::string& error)
{
    if (!ok)
        throw std::runtime_error(error);
}

// A frame rate of 0 is what the unpaced measurements pass; the paced and latency ones pass a real
// rate. The setting belongs to the camera and outlives this call, so each measurement configures
// its cameras again before it opens a path.
void configure(uint32_t camera, const FrameSize& size, double fps)
{
    std::string error;
    check(configureCamera(camera, size.width, size.height, fps, error), error);
}

// Converts to the nanoseconds that nowNs() differences are held in, dropping any fraction of a
// nanosecond: 0.5 becomes 500000000.
int64_t seconds(double s) { return static_cast<int64_t>(s * 1e9); }

// ---- Thread CPU time -----------------------------------------------------------

std::set<long> taskIds()
{
    std::set<long> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            // The directory also holds the entries "." and "..", which are not thread ids and
            // would be parsed as 0.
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
    // Linux encodes a CPU clock in a negative clock id: the inverted thread id sits above three
    // low bits, and 6 in those bits selects the scheduler's run time (2) of a single thread (4).
    // Thread 1000 gives (-1001 * 8) | 6 = -8002.
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned long>(tid) << 3) | 6);
    timespec t{};
    if (clock_gettime(clock, &t) == 0)
        return static_cast<int64_t>(t.tv_sec) * kSecond + t.tv_nsec;
    // Fallback for when the clock id is refused. The first field of schedstat is the time spent on
    // a CPU in nanoseconds. If the file cannot be opened, for example because the thread has
    // ended, the extraction does not touch ns and the result is -1.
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
        // Matching at position 0 matters, because the status file also has a line
        // "nonvoluntary_ctxt_switches:" that contains the same text further in. The label is 24
        // characters long, so the parse starts right behind the colon, and strtoll skips the tab
        // before the number.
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
    // Averaged over the whole measured span, so time lost in poll gaps lowers it.
    double fps = 0;
    uint64_t frames = 0;
    // Gaps of at least kPollGapNs between two deliveries, as the consumer sees them. They are
    // computed for all three paths, but only the GenTL figures are reported.
    double pollStallsPerSecond = 0;
    double pollStalledFraction = 0; // of the measured time
    double takerCpuPerFrameUs = 0;  // the thread that calls the camera library
    double cpuPerFrameUs = 0;       // that thread and the consumer's together
};

// CPU time of the calling thread alone. It must therefore be called on the thread that is to be
// measured, unlike threadCpuNs, which can read another thread's clock.
int64_t ownCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * kSecond + t.tv_nsec;
}

// Counts frames delivered after a warm-up of 0.1 s for `duration` ns;
// `take` waits for one frame and returns its arrival time, `takerCpuNs` reads
// the CPU clock of the thread that calls the camera library. The consumer is
// the calling thread; when it is also the taker (`sameThread`), its CPU time
// is counted once.
template <typename Take, typename CpuClock>
LoopResult countFrames(int64_t duration, bool sameThread, Take&& take, CpuClock&& takerCpuNs)
{
    const int64_t warmUpEnd = nowNs() + 100 * kMs;
    int64_t t = take();
    // The warm-up ends on a delivery and not on the clock, so the measured span begins exactly at
    // a frame's arrival.
    while (t < warmUpEnd)
        t = take();
    LoopResult r;
    const int64_t begin = t;
    // Both CPU clocks are read after the warm-up, which keeps the cost of starting threads and
    // first touching the buffers out of the figures per frame.
    const int64_t takerBegin = takerCpuNs();
    const int64_t consumerBegin = ownCpuNs();
    int64_t last = t;
    int64_t stalled = 0;
    uint64_t stalls = 0;
    while (last - begin < duration) {
        t = take();
        // The whole gap counts as stalled time, not just the part above the threshold. Deliveries
        // at 10.0, 10.1 and 15.2 ms give one stall of 5.1 ms, while the 0.1 ms gap adds nothing.
        if (t - last >= kPollGapNs) {
            ++stalls;
            stalled += t - last;
        }
        last = t;
        ++r.frames;
    }
    // Read here, while the path is still running, because a thread's CPU clock can be read only as
    // long as the thread exists. Callers stop their path after this function has returned.
    const int64_t takerEnd = takerCpuNs();
    const int64_t consumerEnd = ownCpuNs();
    const double elapsed = static_cast<double>(last - begin) / 1e9;
    const auto frames = static_cast<double>(r.frames);
    r.fps = frames / elapsed;
    r.pollStallsPerSecond = static_cast<double>(stalls) / elapsed;
    r.pollStalledFraction = static_cast<double>(stalled) / static_cast<double>(last - begin);
    r.takerCpuPerFrameUs = static_cast<double>(takerEnd - takerBegin) / 1e3 / frames;
    // In the direct path both clocks read the same thread, so adding the consumer's share would
    // double the cost. In the other two paths the taker is a separate thread and both shares
    // count.
    r.cpuPerFrameUs =
        r.takerCpuPerFrameUs + (sameThread ? 0.0 : static_cast<double>(consumerEnd - consumerBegin) / 1e3 / frames);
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
    // The first snapshot is taken after the stream is open, so that a thread started while opening
    // is not mistaken for the acquisition thread.
    const std::set<long> before = taskIds();
    check(stream.start(error), error);
    const long acquisitionThread = newThread(before, taskIds());
    check(acquisitionThread > 0, "DSStartAcquisition did not start exactly one thread");
    const LoopResult r = countFrames(
        duration, false,
        [&] {
            BUFFER_HANDLE h = nullptr;
            const GC_ERROR e = stream.next(h, 2000);
            // The arrival is stamped before the result is checked and the buffer is queued again,
            // so that neither counts towards this frame's arrival time. Their cost still shows in
            // the rate, as the next wait begins only after them.
            const int64_t t = nowNs();
            check(e == GC_ERR_SUCCESS, gentlError("EventGetData", e));
            // Without this the producer would run out of buffers after one pass through the set,
            // and the next wait would time out.
            stream.queue(h);
            return t;
        },
        [&] { return threadCpuNs(acquisitionThread); });
    check(stream.stop(error), error);
    return r;
}

// The relay thread's frames, taken and given back by the calling thread.
LoopResult relayLoop(uint32_t camera, const BufferSet& buffers, int64_t duration)
{
    std::string error;
    Relay relay;
    check(relay.start(camera, buffers, error), error);
    const LoopResult r = countFrames(
        duration, false,
        [&] {
            Relay::Frame f;
            const bool ok = relay.next(f);
            const int64_t t = nowNs();
            check(ok, "a frame request of the relay failed");
            // Each frame taken must be given back before the next is requested; this is the return
            // half of the hand-off, the counterpart of queueing the buffer in the GenTL loop.
            relay.release();
            return t;
        },
        [&] { return relay.threadCpuNs(); });
    relay.stop();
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
    // Index of the buffer for the next request. It runs through the set and wraps, with 4 buffers
    // 0, 1, 2, 3, 0, so that this path writes to as much memory as the other two and its cache
    // behaviour stays comparable.
    std::size_t next = 0;
    const LoopResult r = countFrames(
        duration, true,
        [&] {
            const int e = direct.frame(buffers[next], buffers.size(), info, 2000);
            const int64_t t = nowNs();
            check(e == 0, "QZ_CC_GetOneFrameTimeout failed: " + std::to_string(e));
            next = next + 1 == buffers.count() ? 0 : next + 1;
            // The taker clock passed next to this is the consumer's own, which is why countFrames
            // is told that both are the same thread.
            return t;
        },
        [] { return ownCpuNs(); });
    direct.stop();
    return r;
}

} // namespace

// ---- (1) Throughput ------------------------------------------------------------

Json measureThroughput(Context& c)
{
    const Options& o = c.options;
    Json out = Json::array();
    c.table.section("(1) Throughput, unpaced: EventGetData -> DSQueueBuffer (GenTL) vs a relay thread with a "
                    "semaphore hand-off each way (relay) vs QZ_CC_GetOneFrameTimeout in the consumer (direct), into "
                    "the same buffers (fps median [min .. max]; CPU us per frame of the thread that takes frames "
                    "and the consumer together; poll gaps: deliveries >= 4 ms apart)");
    c.table.row({"frame", "buffers", "GenTL fps", "relay fps", "direct fps", "GenTL/relay", "GenTL/direct",
                 "CPU GenTL", "CPU relay", "CPU direct", "poll gaps/s", "time in poll"});
    // The goals' matrix, and 1 MiB with 64 buffers: about 2 ms of frames, so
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
        // One set serves all three paths in turn, so differences between them cannot come from
        // where the memory happens to lie. This requires each loop to have stopped its path before
        // the next one begins.
        BufferSet buffers(count, size.bytes());
        check(buffers.ok(), "cannot allocate frame buffers");
        std::vector<double> gentl, relay, direct, toRelay, toDirect, stalls, stalled, gentlCpu, relayCpu, directCpu,
            acquisitionCpu;
        for (int rep = 0; rep < o.repetitions; ++rep) {
            // The order turns from repetition to repetition, so that drift of
            // the machine reaches all three alike.
            LoopResult g, r, d;
            for (int turn = 0; turn < 3; ++turn) {
                // Repetition 0 runs GenTL, relay, direct; repetition 1 runs relay, direct, GenTL;
                // repetition 2 runs direct, GenTL, relay. With a multiple of three repetitions
                // each path has been first, second and third equally often.
                switch ((turn + rep) % 3) {
                case 0: g = gentlLoop(c.producer, 0, buffers, duration); break;
                case 1: r = relayLoop(0, buffers, duration); break;
                default: d = directLoop(0, buffers, duration); break;
                }
            }
            gentl.push_back(g.fps);
            relay.push_back(r.fps);
            direct.push_back(d.fps);
            // The ratios are formed within a repetition, from runs that lie close together in
            // time, and the median is taken over them afterwards. A slow spell that covers a whole
            // repetition cancels out here, which it would not in a ratio of the two overall
            // medians.
            toRelay.push_back(g.fps / r.fps);
            toDirect.push_back(g.fps / d.fps);
            stalls.push_back(g.pollStallsPerSecond);
            stalled.push_back(g.pollStalledFraction * 100);
            gentlCpu.push_back(g.cpuPerFrameUs);
            acquisitionCpu.push_back(g.takerCpuPerFrameUs);
            relayCpu.push_back(r.cpuPerFrameUs);
            directCpu.push_back(d.cpuPerFrameUs);
        }
        const Summary gs = summarize(gentl), rs = summarize(relay), ds = summarize(direct),
                      grs = summarize(toRelay), gds = summarize(toDirect), ss = summarize(stalls),
                      fs = summarize(stalled), gc = summarize(gentlCpu), ac = summarize(acquisitionCpu),
                      rc = summarize(relayCpu), dc = summarize(directCpu);
        c.table.row({size.name, std::to_string(count), range(gs), range(rs), range(ds), range(grs, "%.3f"),
                     range(gds, "%.3f"), format("%.2f", gc.median), format("%.2f", rc.median),
                     format("%.2f", dc.median), format("%.1f", ss.median), format("%.1f %%", fs.median)});
        out.push(Json::object()
                     .set("frame_bytes", static_cast<uint64_t>(size.bytes()))
                     .set("frame", size.name)
                     .set("buffers", static_cast<uint64_t>(count))
                     .set("gentl_fps", toJson(gs))
                     .set("relay_fps", toJson(rs))
                     .set("direct_fps", toJson(ds))
                     .set("gentl_per_relay", toJson(grs))
                     .set("gentl_per_direct", toJson(gds))
                     .set("gentl_cpu_us_per_frame", toJson(gc))
                     .set("acquisition_thread_cpu_us_per_frame", toJson(ac))
                     .set("relay_cpu_us_per_frame", toJson(rc))
                     .set("direct_cpu_us_per_frame", toJson(dc))
                     .set("poll_gaps_per_s", toJson(ss))
                     .set("poll_time_percent", toJson(fs)));
        // The 64-buffer case is in the table and the JSON for information only; it sets no goal.
        if (count == 64)
            continue;
        const std::string where = format("%s x %zu", size.name, count);
        addGoal(c, {"GenTL/relay at " + where, grs.median, ">=", 0.95,
                    format("%.0f vs %.0f fps", gs.median, rs.median)});
        // Of the whole matrix only 8 MiB with 16 buffers is held against the direct loop. The
        // other combinations are judged against the relay, which has the same thread change to pay
        // for.
        if (count == 16 && size.bytes() == k8MiB.bytes())
            addGoal(c, {"GenTL/direct at " + where, gds.median, ">=", 0.97,
                        format("%.0f vs %.0f fps", gs.median, ds.median)});
        addGoal(c, {"CPU per frame, unpaced " + where, gc.median, "ref<=", 1.15,
                    format("%.2f us (acquisition thread %.2f + consumer)", gc.median, ac.median)});
    }
    return out;
}

// ---- (2) Paced ---------------------------------------------------------------------

namespace {

// Totals of one paced run, or of several added together. It keeps sums and not rates, so that runs
// of different length combine correctly.
struct PacedResult {
    uint64_t produced = 0;
    uint64_t delivered = 0;
    uint64_t lost = 0;
    double seconds = 0;
    int64_t cpuNs = 0; // GenTL: acquisition and consumer threads

    // Adding frames and seconds separately weights each run by its length: 1000 frames in 1 s plus
    // 1000 in 3 s give 500 fps, where the mean of the two rates would be 667.
    PacedResult& operator+=(const PacedResult& o)
    {
        produced += o.produced;
        delivered += o.delivered;
        lost += o.lost;
        seconds += o.seconds;
        cpuNs += o.cpuNs;
        return *this;
    }
    double fps() const { return seconds > 0 ? static_cast<double>(delivered) / seconds : 0; }
};

// Follows the frame numbers of a paced run: `take` returns the next frame's
// number. Numbers count from 1 at the start, so frames before the first one
// delivered are lost too.
template <typename Take>
PacedResult followFrameIds(int64_t duration, Take&& take)
{
    // With the numbers 2, 3 and 6 the first adds one lost frame, the last adds two, and the result
    // is 3 delivered, 3 lost and 6 produced.
    PacedResult r;
    const int64_t begin = nowNs();
    const int64_t end = begin + duration;
    uint64_t last = 0;
    int64_t arrival = begin;
    // The run ends with the first frame that arrives at or after `end`, so it can exceed
    // `duration` by one wait. The real length is stored in seconds.
    while (arrival < end) {
        const uint64_t id = take();
        arrival = nowNs();
        // The comparison comes first because the numbers are unsigned: for a repeated or older
        // number the subtraction would wrap to a huge loss. Such a frame counts as delivered but
        // adds nothing to lost.
        if (id > last + 1)
            r.lost += id - last - 1;
        // Keeps the highest number seen, so that an older one arriving late cannot open a false
        // gap for the frames after it.
        last = std::max(last, id);
        ++r.delivered;
    }
    // Frames the camera made after the last delivery are unknown here and count neither as
    // produced nor as lost.
    r.produced = last;
    r.seconds = static_cast<double>(arrival - begin) / 1e9;
    return r;
}

// Same sequence as gentlLoop, but it follows frame numbers instead of counting arrivals, and it
// charges the acquisition and the consumer thread together. There is no warm-up, since a loss
// right after the start is meant to show.
PacedResult pacedGentl(Producer& producer, const BufferSet& buffers, int64_t duration)
{
    std::string error;
    Stream stream;
    check(stream.open(producer, 0, buffers, error), error);
    const std::set<long> before = taskIds();
    check(stream.start(error), error);
    const long acquisitionThread = newThread(before, taskIds());
    check(acquisitionThread > 0, "DSStartAcquisition did not start exactly one thread");
    // The two clocks are added at both ends and subtracted once, which gives the sum of what both
    // threads used in between. The second reading has to come before the stop, while the
    // acquisition thread is still alive.
    const int64_t cpu0 = threadCpuNs(acquisitionThread) + ownCpuNs();
    PacedResult r = followFrameIds(duration, [&] {
        BUFFER_HANDLE h = nullptr;
        const GC_ERROR e = stream.next(h, 2000);
        check(e == GC_ERR_SUCCESS, gentlError("EventGetData", e));
        // The number has to be read before the buffer is queued: from then on the producer may
        // fill it again, and the number could be that of a later frame.
        const uint64_t id = stream.bufferU64(h, BUFFER_INFO_FRAMEID);
        stream.queue(h);
        return id;
    });
    r.cpuNs = threadCpuNs(acquisitionThread) + ownCpuNs() - cpu0;
    check(stream.stop(error), error);
    return r;
}

// The baseline for losses: one thread requests frames and follows their numbers, with no hand-off.
// What it loses is due to the camera library and the machine, not to a producer.
PacedResult pacedDirect(const BufferSet& buffers, int64_t duration)
{
    std::string error;
    DirectCamera camera;
    check(camera.open(0, error), error);
    check(camera.start(error), error);
    CameraFrameInfo info{};
    std::size_t next = 0;
    const int64_t cpu0 = ownCpuNs();
    PacedResult r = followFrameIds(duration, [&] {
        const int e = camera.frame(buffers[next], buffers.size(), info, 2000);
        check(e == 0, "QZ_CC_GetOneFrameTimeout failed: " + std::to_string(e));
        next = (next + 1) % buffers.count();
        return static_cast<uint64_t>(info.frameNumber);
    });
    r.cpuNs = ownCpuNs() - cpu0;
    return r;
}

} // namespace

Json measurePaced(Context& c)
{
    const Options& o = c.options;
    struct Case {
        FrameSize size;
        double fps;
        std::size_t buffers;
    };
    // The first case leaves little slack: at 2000 fps a frame comes every 0.5 ms, so 4 buffers
    // cover 2 ms of a late consumer. The second has 5 ms per frame and 8 buffers, which cover 40
    // ms.
    const Case cases[] = {{k64KiB, 2000, 4}, {k8MiB, 200, 8}};
    // Each path runs twice for half the time, in the order GenTL, direct,
    // direct, GenTL, so that neither always runs first.
    const int64_t half = seconds(o.pacedSeconds / 2);
    Json out = Json::array();
    c.table.section(format("(2) Paced, %.0f s per path in two halves (GenTL, direct, direct, GenTL); the direct loop on "
                           "the same camera is the baseline; CPU us per frame delivered",
                           o.pacedSeconds));
    c.table.row({"frame", "fps set", "buffers", "path", "produced", "delivered", "lost (ID gaps)",
                 "delivered/produced", "fps delivered", "CPU us/frame"});
    for (const Case& k : cases) {
        configure(0, k.size, k.fps);
        BufferSet buffers(k.buffers, k.size.bytes());
        check(buffers.ok(), "cannot allocate frame buffers");
        PacedResult gentl = pacedGentl(c.producer, buffers, half);
        PacedResult direct = pacedDirect(buffers, half);
        direct += pacedDirect(buffers, half);
        gentl += pacedGentl(c.producer, buffers, half);
        Json item = Json::object()
                        .set("frame", k.size.name)
                        .set("frame_bytes", static_cast<uint64_t>(k.size.bytes()))
                        .set("fps_set", k.fps)
                        .set("buffers", static_cast<uint64_t>(k.buffers))
                        .set("seconds", o.pacedSeconds);
        for (const auto& [name, r] : {std::pair<const char*, const PacedResult&>{"GenTL", gentl},
                                      std::pair<const char*, const PacedResult&>{"direct", direct}}) {
            // This can stay below 1 only through lost frames, because produced is the highest
            // number that was delivered and not an independent count from the camera.
            const double share = static_cast<double>(r.delivered) / static_cast<double>(r.produced);
            const double cpuUs = static_cast<double>(r.cpuNs) / 1e3 / static_cast<double>(r.delivered);
            c.table.row({k.size.name, format("%.0f", k.fps), std::to_string(k.buffers), name,
                         std::to_string(r.produced), std::to_string(r.delivered), std::to_string(r.lost),
                         format("%.5f", share), format("%.1f", r.fps()), format("%.2f", cpuUs)});
            // The comparison goes through std::string so that it compares the text; comparing the
            // two char pointers would depend on where the literals are stored.
            item.set(name == std::string("GenTL") ? "gentl" : "direct",
                     Json::object()
                         .set("produced", r.produced)
                         .set("delivered", r.delivered)
                         .set("lost", r.lost)
                         .set("delivered_per_produced", share)
                         .set("fps_delivered", r.fps())
                         .set("cpu_us_per_frame", cpuUs));
        }
        out.push(item);
        const std::string where = format("%.0f fps x %s, %zu buffers", k.fps, k.size.name, k.buffers);
        const auto gentlLost = static_cast<double>(gentl.lost), directLost = static_cast<double>(direct.lost);
        // At 2000 fps a busy machine can make any path lose frames, so the limit is what the
        // direct loop lost in the same measurement. At the slower rate the goal is no loss at all.
        if (k.fps == 2000)
            addGoal(c, {"frames lost, paced " + where + " (target: the direct loop's)", gentlLost, "<=", directLost,
                        format("%.0f lost, direct %.0f", gentlLost, directLost)});
        else
            addGoal(c, {"frames lost, paced " + where, gentlLost, "<=", 0,
                        format("%.0f lost, direct %.0f", gentlLost, directLost)});
        const double cpuUs = static_cast<double>(gentl.cpuNs) / 1e3 / static_cast<double>(gentl.delivered);
        addGoal(c, {"CPU per frame, paced " + where, cpuUs, "ref<=", 1.15, format("%.2f us", cpuUs)});
    }
    return out;
}

// ---- (3) Latency -------------------------------------------------------------------

namespace {

// Frames or posts dropped at the start of every latency run, on top of the samples asked for. Each
// run starts its threads afresh, and the first wake-ups would otherwise colour the high
// percentiles.
constexpr int kLatencyWarmUp = 20;
// Frames of one block; the paths take turns block by block, so that drift of
// a shared machine reaches them all alike.
constexpr int kLatencyBlock = 500;

// The two vectors are filled by different threads, latencyUs by the waiting one and postUs by the
// posting one. That is why they need no lock, and why the result may be used only after the poster
// has been joined.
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
    // Relaxed order is enough for this value, because sem_post and sem_wait already order the
    // store before the load that follows the wake-up.
    std::atomic<int64_t> postedAt{0};
    const int total = samples + kLatencyWarmUp;
    HandOff r;
    // Reserving up front keeps reallocation, and the page faults of moving to new memory, out of
    // the timed loops.
    r.latencyUs.reserve(static_cast<std::size_t>(samples));
    r.postUs.reserve(static_cast<std::size_t>(total));
    std::thread poster([&] {
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (int i = 0; i < total; ++i) {
            // The deadline moves on by exactly 1 ms from the previous deadline, not from the
            // present time, so late wake-ups do not add up. The carry keeps tv_nsec below one
            // second, as the call requires: 999500000 becomes 1000500000, then 500000 in the next
            // second.
            next.tv_nsec += kMs;
            if (next.tv_nsec >= kSecond) {
                next.tv_nsec -= kSecond;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            const int64_t t = nowNs();
            postedAt.store(t, std::memory_order_relaxed);
            sem_post(&semaphore);
            // The duration of sem_post is taken after the call, so it includes the work of waking
            // the sleeper, which the posting thread pays for.
            if (i >= kLatencyWarmUp)
                r.postUs.push_back(static_cast<double>(nowNs() - t) / 1e3);
        }
    });
    for (int i = 0; i < total; ++i) {
        // sem_wait also returns with an error when a signal interrupts it. Repeating the wait
        // keeps one wake-up matched to one post.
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

// The latency without any hand-off between threads: from the camera's stamp to the return of the
// request in the thread that consumes the frame. It shows how much of the other two paths' totals
// is due to the camera and its library.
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
        // The difference means something only because the frame's stamp and nowNs() are read as
        // values of one clock. The end is taken right after the return, before the result is
        // checked.
        if (i >= kLatencyWarmUp)
            latencies.push_back(static_cast<double>(t - frameStampNs(info)) / 1e3);
    }
    direct.stop();
    return latencies;
}

// Latencies of one path, frame by frame: from the camera's stamp (the frame's
// due time) and from the return of the camera library's frame request to the
// moment the consumer has the frame.
struct PathLatency {
    // Holds one value per measured frame. In the GenTL path addedUs can be shorter, and then the
    // difference in length equals unmatched, so the two vectors must not be paired by index.
    std::vector<double> fromStampUs;
    std::vector<double> addedUs; // after the frame request returned
    int64_t sleeps = 0;          // the consumer's, over the measured frames
    uint64_t unmatched = 0;      // frames without a return time
};

// The relay baseline: the least a thread hand-off after the camera can add.
PathLatency relayLatency(int samples, const BufferSet& buffers)
{
    std::string error;
    Relay relay;
    check(relay.start(0, buffers, error), error);
    PathLatency r;
    r.fromStampUs.reserve(static_cast<std::size_t>(samples));
    r.addedUs.reserve(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples + kLatencyWarmUp; ++i) {
        Relay::Frame f;
        const bool ok = relay.next(f);
        // Stamped before the buffer is released, so that the cost of giving it back does not count
        // as latency of this frame.
        const int64_t t = nowNs();
        check(ok, "a frame request of the relay failed");
        relay.release();
        if (i >= kLatencyWarmUp) {
            r.fromStampUs.push_back(static_cast<double>(t - frameStampNs(f.info)) / 1e3);
            r.addedUs.push_back(static_cast<double>(t - f.returnNs) / 1e3);
        }
    }
    relay.stop();
    return r;
}

// Sleeps of the calling thread so far (its voluntary context switches).
int64_t ownSleeps() { return threadSleeps(static_cast<long>(gettid())); }

// Through the producer; the tap in front of the camera library stamps the
// return of each of the acquisition thread's frame requests.
PathLatency gentlLatency(Producer& producer, int samples, const BufferSet& buffers)
{
    std::string error;
    Stream stream;
    check(stream.open(producer, 0, buffers, error), error);
    // Turned on before the acquisition starts, so that frame requests have return times from the
    // first frame on, and turned off again once the stream has stopped.
    tap().QZB_TapSetStamping(1);
    check(stream.start(error), error);
    PathLatency r;
    r.fromStampUs.reserve(static_cast<std::size_t>(samples));
    r.addedUs.reserve(static_cast<std::size_t>(samples));
    int64_t sleepsAtStart = 0;
    for (int i = 0; i < samples + kLatencyWarmUp; ++i) {
        // Read just before the wait for the first measured frame. The sleeps of the warm-up are
        // left out, and the later difference covers exactly `samples` frames.
        if (i == kLatencyWarmUp)
            sleepsAtStart = ownSleeps();
        BUFFER_HANDLE h = nullptr;
        const GC_ERROR e = stream.next(h, 2000);
        const int64_t t = nowNs();
        check(e == GC_ERR_SUCCESS, gentlError("EventGetData", e));
        // Stamp and frame number are read while the consumer still holds the buffer. Once it is
        // queued, the next frame may overwrite both.
        const auto stamp = static_cast<int64_t>(stream.bufferU64(h, BUFFER_INFO_TIMESTAMP_NS));
        const auto frameId = static_cast<uint32_t>(stream.bufferU64(h, BUFFER_INFO_FRAMEID));
        stream.queue(h);
        if (i < kLatencyWarmUp)
            continue;
        r.fromStampUs.push_back(static_cast<double>(t - stamp) / 1e3);
        // The tap is asked by frame number, since the request returned in another thread. A
        // negative answer means that it has no time for this frame: the total latency is still
        // kept, only the added part is missing, and the caller decides how many such frames are
        // acceptable.
        const int64_t returned = tap().QZB_TapFrameReturnNs(frameId);
        if (returned < 0)
            ++r.unmatched;
        else
            r.addedUs.push_back(static_cast<double>(t - returned) / 1e3);
    }
    r.sleeps = ownSleeps() - sleepsAtStart;
    check(stream.stop(error), error);
    tap().QZB_TapSetStamping(0);
    return r;
}

std::string triple(const Percentiles& p)
{
    return format("%.1f / %.1f / %.1f", p.p50, p.p99, p.max);
}

} // namespace

// Compares a bare semaphore hand-off with the three frame paths at one frame per millisecond, the
// same rhythm that bareHandOff posts in. Samples of all blocks are pooled per path before
// percentiles are taken, so a p99 covers the whole measurement and is not an average of block
// values.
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
    std::vector<double> bareUs, postUs, directUs, relayUs, relayAddedUs, gentlUs, gentlAddedUs;
    int64_t gentlSleeps = 0;
    uint64_t unmatched = 0;
    auto append = [](std::vector<double>& to, const std::vector<double>& from) {
        to.insert(to.end(), from.begin(), from.end());
    };
    // Rounds up, so that a remainder gets a block of its own: 1200 frames make 3 blocks of 500,
    // 500 and 200.
    const int blocks = std::max(1, (n + kLatencyBlock - 1) / kLatencyBlock);
    for (int block = 0; block < blocks; ++block) {
        const int count = std::min(kLatencyBlock, n - block * kLatencyBlock);
        for (int turn = 0; turn < 4; ++turn) {
            // The starting path moves on by one with each block: block 0 runs bare, direct, relay,
            // GenTL, and block 1 runs direct, relay, GenTL, bare.
            switch ((turn + block) % 4) {
            case 0: {
                const HandOff h = bareHandOff(count);
                append(bareUs, h.latencyUs);
                append(postUs, h.postUs);
                break;
            }
            case 1: append(directUs, directLatency(count, buffers)); break;
            case 2: {
                const PathLatency r = relayLatency(count, buffers);
                append(relayUs, r.fromStampUs);
                append(relayAddedUs, r.addedUs);
                break;
            }
            default: {
                const PathLatency g = gentlLatency(c.producer, count, buffers);
                append(gentlUs, g.fromStampUs);
                append(gentlAddedUs, g.addedUs);
                gentlSleeps += g.sleeps;
                unmatched += g.unmatched;
                break;
            }
            }
        }
    }
    // Restored before anything is evaluated, so that later measurements and the threads they start
    // do not inherit the changed slack.
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);
    // Without return times the producer did not bind to the tap: the added
    // latency cannot be told.
    check(gentlAddedUs.size() * 100 >= gentlUs.size() * 99,
          format("no return time for %llu of %zu GenTL frames (is the producer bound to the camera tap?)",
                 static_cast<unsigned long long>(unmatched), gentlUs.size()));
    const Percentiles bare = percentiles(bareUs);
    const Percentiles post = percentiles(postUs);
    const Percentiles direct = percentiles(directUs);
    const Percentiles relay = percentiles(relayUs);
    const Percentiles relayAdded = percentiles(relayAddedUs);
    const Percentiles gentl = percentiles(gentlUs);
    const Percentiles gentlAdded = percentiles(gentlAddedUs);

    c.table.section(format("(3) Latency at 1000 fps, 64 KiB, 8 buffers, %d frames each in turns of %d, timer slack "
                           "%ld ns (us p50 / p99 / max, percentiles of the frames' own latencies)",
                           n, kLatencyBlock, usedSlack));
    c.table.row({"path", "p50 / p99 / max", "p50 x bare", "p99 x bare"});
    // Expresses a path as a multiple of the bare hand-off on this machine, which makes results
    // from machines with different wake-up times easier to compare.
    auto ratioRow = [&](const char* name, const Percentiles& p) {
        c.table.row({name, triple(p), format("%.2f", p.p50 / bare.p50), format("%.2f", p.p99 / bare.p99)});
    };
    ratioRow("bare semaphore post -> wake", bare);
    c.table.row({"  (its sem_post call, waking the sleeper)", triple(post), "", ""});
    ratioRow("camera stamp -> QZ_CC_GetOneFrameTimeout return (direct)", direct);
    ratioRow("camera stamp -> relay thread -> sem_wait return", relay);
    ratioRow("camera stamp -> EventGetData return (GenTL)", gentl);
    ratioRow("added: frame request return -> sem_wait return (relay)", relayAdded);
    ratioRow("added: frame request return -> EventGetData return (GenTL)", gentlAdded);
    // One sleep per frame is the least a blocking consumer can do; more mean
    // it also blocked on a lock the acquisition thread held.
    const double sleepsPerFrame = static_cast<double>(gentlSleeps) / static_cast<double>(gentlUs.size());
    c.table.row({"GenTL consumer thread: sleeps per frame (1 = one wake-up each)", format("%.2f", sleepsPerFrame),
                 "", ""});

    // The goals use the added latency and not the total, so that lateness of the camera itself
    // does not dilute the ratio. The limit for p99 is wider, as a few disturbed wake-ups are
    // enough to move it.
    addGoal(c, {"added latency p50 at 1000 fps, GenTL / relay", gentlAdded.p50 / relayAdded.p50, "<=", 1.1,
                format("%.1f vs %.1f us", gentlAdded.p50, relayAdded.p50)});
    addGoal(c, {"added latency p99 at 1000 fps, GenTL / relay", gentlAdded.p99 / relayAdded.p99, "<=", 2.0,
                format("%.1f vs %.1f us", gentlAdded.p99, relayAdded.p99)});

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
        .set("relay_added", toJson(relayAdded))
        .set("gentl_added", toJson(gentlAdded))
        .set("gentl_frames_without_return_time", unmatched)
        .set("added_ratio_p50", gentlAdded.p50 / relayAdded.p50)
        .set("added_ratio_p99", gentlAdded.p99 / relayAdded.p99)
        .set("gentl_consumer_sleeps_per_frame", sleepsPerFrame);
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
    // Declared after the buffers so that the streams are destroyed first, while the memory
    // announced to them still exists.
    std::vector<std::unique_ptr<Stream>> streams;
    for (std::size_t k = 0; k < kCases; ++k) {
        const auto camera = static_cast<uint32_t>(k);
        configure(camera, k64KiB, 0);
        // Buffers of 64 bytes are enough because no frame is ever written to them here, and they
        // keep the 4096 case small.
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
            // Keeps the number of calls nearly equal for every count: 400000 pairs are 50000
            // rounds of 8, 1562 of 256 or 97 of 4096.
            const std::size_t rounds = std::max<std::size_t>(1, pairsPerRep / counts[k]);
            int64_t queueTotal = 0, infoTotal = 0;
            for (std::size_t round = 0; round < rounds; ++round) {
                // The clock is read around a whole pass over the handles and not around each call,
                // because reading it can take as long as the calls being measured.
                const int64_t t0 = nowNs();
                for (BUFFER_HANDLE h : handles)
                    tl().DSQueueBuffer(ds, h);
                const int64_t t1 = nowNs();
                for (BUFFER_HANDLE h : handles) {
                    std::size_t filled = 0;
                    // The call takes the size of the result buffer in and returns the size used
                    // through the same variable, so it is set again before every call.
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
            // Divides by the calls really made, which can be fewer than pairsPerRep: 97 rounds of
            // 4096 are 397312.
            const double calls = static_cast<double>(rounds * counts[k]);
            queueNs[k].push_back(static_cast<double>(queueTotal) / calls);
            infoNs[k].push_back(static_cast<double>(infoTotal) / calls);
            pairNs[k].push_back(static_cast<double>(queueTotal + infoTotal) / calls);
        }
    }
    // The reference for the growth figures. It relies on 8 being the first entry of counts.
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
            addGoal(c, {"per-call cost at 4096 vs 8 buffers", relative, "<=", 2.0,
                        format("%.1f vs %.1f ns per pair", ps.median, pairAt8)});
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
        // Started through the GenTL call itself, and nothing in this block queues a buffer. The
        // acquisition thread therefore has nothing to fill and stays in its wait for the whole
        // measurement.
        const GC_ERROR e = tl().DSStartAcquisition(stream.ds(), ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
        check(e == GC_ERR_SUCCESS, gentlError("DSStartAcquisition", e));
        const long tid = newThread(before, taskIds());
        check(tid > 0, "DSStartAcquisition did not start exactly one thread");
        // Gives the thread 50 ms to finish starting, so that only its steady idle state is
        // measured.
        usleep(50000);
        // CPU time, sleeps and wall time are read in the same order at both ends, so the small
        // delays between the readings largely cancel in the differences.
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
        // A poll every 5 ms means about 200 wake-ups a second, and 0.5 % of a core is 5 ms of CPU
        // in that second. The goal thus leaves about 25 us for each wake-up.
        addGoal(c, {"idle stream, acquisition thread CPU (% of a core)", percent, "<=", 0.5,
                    format("%.0f wake-ups/s", wakeups)});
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
        // A fixed seed makes every run stop at the same sequence of offsets, so that two runs can
        // be compared.
        std::mt19937 random(12345);
        std::uniform_int_distribution<int> offsetUs(0, static_cast<int>(periodMs * 1000));
        std::vector<double> stopMs;
        for (int rep = 0; rep < o.stopRepetitions; ++rep) {
            check(stream.start(error), error);
            // Three delivered frames show that acquisition is really under way before the random
            // wait begins.
            for (int frame = 0; frame < 3; ++frame) {
                BUFFER_HANDLE h = nullptr;
                const GC_ERROR e = stream.next(h, 2000);
                check(e == GC_ERR_SUCCESS, gentlError("EventGetData", e));
                stream.queue(h);
            }
            usleep(static_cast<useconds_t>(offsetUs(random)));
            const int64_t t0 = nowNs();
            // Called directly so that the time covers this one GenTL call and no other work around
            // it.
            const GC_ERROR e = tl().DSStopAcquisition(stream.ds(), ACQ_STOP_FLAGS_DEFAULT);
            const int64_t t1 = nowNs();
            check(e == GC_ERR_SUCCESS, gentlError("DSStopAcquisition", e));
            // Discards whatever is still in the queues, untimed, so that frames of this repetition
            // cannot be taken for those of the next.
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
        // Judged by the slowest stop and not by the median, since an application has to wait out
        // the worst case. At 100 fps a period is 10 ms, so the limit is 20 ms.
        addGoal(c, {"DSStopAcquisition while streaming at 100 fps, max (ms)", s.max, "<=", 2 * periodMs,
                    format("median %.2f ms; max %.2f frame periods", s.median, s.max / periodMs)});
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
enum class Path { Gentl, Relay, Direct };

// Starts every camera on the chosen path, then lets one consumer thread per camera count the
// frames that arrive in a common window. `sets` needs at least `cameras` entries, one for each
// camera, because buffers are not shared between cameras. Only the vector of the chosen path is
// filled, and its index is the camera number.
Aggregate aggregateFps(Producer& producer, uint32_t cameras, Path path, const std::vector<BufferSet*>& sets,
                       int64_t duration)
{
    std::string error;
    std::vector<std::unique_ptr<Stream>> streams;
    std::vector<std::unique_ptr<Relay>> relays;
    std::vector<std::unique_ptr<DirectCamera>> directs;
    for (uint32_t i = 0; i < cameras; ++i) {
        if (path == Path::Gentl) {
            streams.push_back(std::make_unique<Stream>());
            check(streams.back()->open(producer, i, *sets[i], error), error);
            check(streams.back()->start(error), error);
        } else if (path == Path::Relay) {
            relays.push_back(std::make_unique<Relay>());
            check(relays.back()->start(i, *sets[i], error), error);
        } else {
            directs.push_back(std::make_unique<DirectCamera>());
            check(directs.back()->open(i, error), error);
            check(directs.back()->start(error), error);
        }
    }
    // The window lies 200 ms ahead, so that all consumer threads are running and the cameras have
    // settled before the first frame counts.
    const int64_t begin = nowNs() + 200 * kMs;
    const int64_t end = begin + duration;
    std::vector<uint64_t> counts(cameras, 0);
    std::atomic<bool> failed{false};
    std::atomic<int64_t> cpuAtBegin{-1};
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < cameras; ++i) {
        // The camera number is captured by value, as the loop variable changes while the threads
        // run. Everything else is captured by reference and outlives them, because they are joined
        // below.
        threads.emplace_back([&, i] {
            CameraFrameInfo info{};
            std::size_t next = 0;
            uint64_t count = 0; // kept local: no shared cache line between threads
            for (;;) {
                bool ok = false;
                if (path == Path::Gentl) {
                    BUFFER_HANDLE h = nullptr;
                    ok = streams[i]->next(h, 2000) == GC_ERR_SUCCESS;
                    if (ok)
                        streams[i]->queue(h);
                } else if (path == Path::Relay) {
                    Relay::Frame f;
                    ok = relays[i]->next(f);
                    if (ok)
                        relays[i]->release();
                } else {
                    ok = directs[i]->frame((*sets[i])[next], sets[i]->size(), info, 2000) == 0;
                    next = next + 1 == sets[i]->count() ? 0 : next + 1;
                }
                const int64_t t = nowNs();
                if (!ok) {
                    // A failure is passed on through a flag, because an exception that leaves a
                    // thread function ends the process. The other threads run on to the end of the
                    // window, and the flag is checked after all have been joined.
                    failed = true;
                    break;
                }
                // A frame at or after the end is taken but not counted, so each thread counts
                // exactly the arrivals in the half-open window from begin to end.
                if (t >= end)
                    break;
                if (t >= begin) {
                    // One thread is enough to mark where the process CPU time starts to count:
                    // camera 0's, at its first frame in the window. This leaves out the CPU spent
                    // on setup and on the 200 ms before.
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
    // Dividing by the nominal length is right here, since all threads count within the same fixed
    // window, unlike countFrames, which measures from frame to frame.
    r.fps = static_cast<double>(total) / (static_cast<double>(duration) / 1e9);
    // The threads' last calls reach a little past the window: an estimate.
    r.coresBusy = static_cast<double>(cpuAtEnd - cpuAtBegin.load()) / static_cast<double>(duration);
    return r;
}

// The calling thread's affinity set to the first `cpus` CPUs it may use;
// restored by the destructor.
class CpuLimit {
public:
    // A value of 0 or less changes nothing and leaves the destructor nothing to restore. Otherwise
    // the lowest permitted CPUs are taken: with 0, 2, 3 and 5 allowed, a limit of 2 gives 0 and 2.
    // Asking for more than are allowed yields all of them.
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
        // Remembers success, so that the destructor restores only a mask that was really replaced.
        // Only the calling thread is affected; threads it starts afterwards inherit the mask, and
        // those already running keep theirs.
        changed_ = sched_setaffinity(0, sizeof wanted, &wanted) == 0;
    }
    ~CpuLimit()
    {
        if (changed_)
            sched_setaffinity(0, sizeof saved_, &saved_);
    }
    // A copy would restore the affinity a second time, possibly while the original limit should
    // still hold.
    CpuLimit(const CpuLimit&) = delete;
    CpuLimit& operator=(const CpuLimit&) = delete;

private:
    cpu_set_t saved_;
    bool changed_ = false;
};

// Counts the CPUs in the calling thread's affinity mask, not those of the machine, so it honours a
// restricted start. Within the scope of a CpuLimit it returns the limited number, which is why
// callers read it before they set one.
int usableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

} // namespace

// Repeats the three-way comparison with 1, 2, 4 and 8 cameras at once, first on all usable CPUs
// and then, if there are more than two, on two of them. Camera settings and buffers are prepared
// once and reused by every run.
Json measureScale(Context& c)
{
    const Options& o = c.options;
    const uint32_t available = cam().QZV_CameraCount();
    const int usable = usableCpus();
    const std::size_t bufferCount = 16;
    std::vector<std::unique_ptr<BufferSet>> owned;
    // Plain pointers to the sets that `owned` keeps alive, in camera order. aggregateFps uses the
    // first n of them.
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
        // Lives until the end of the loop body, so it covers every run of this series and is
        // undone before the next one. On all usable CPUs it is given 0 and leaves the affinity
        // alone.
        const CpuLimit limit(cpus == usable ? 0 : cpus);
        c.table.section(format("(6) Scale on %d CPU%s: N cameras unpaced at 1 MiB, 16 buffers, a consumer thread each "
                               "(aggregate fps median [min .. max]; cores busy = process CPU time / wall time)",
                               cpus, cpus == 1 ? "" : "s"));
        c.table.row({"cameras", "GenTL fps", "relay fps", "direct fps", "GenTL/relay", "GenTL/direct",
                     "GenTL / (N x one)", "cores busy GenTL / relay / direct"});
        Json rows = Json::array();
        double oneGentl = 0;
        for (const uint32_t n : {1u, 2u, 4u, 8u}) {
            // With 3 cameras the rows for 1 and 2 are measured and those for 4 and 8 are marked as
            // skipped.
            if (n > sets.size()) {
                c.table.row({std::to_string(n), "skipped: QZ_VIRTUAL_CAMERAS < " + std::to_string(n)});
                continue;
            }
            std::vector<double> gentl, relay, direct, toRelay, toDirect, gentlCores, relayCores, directCores;
            for (int rep = 0; rep < o.scaleRepetitions; ++rep) {
                Aggregate g, r, d;
                for (int turn = 0; turn < 3; ++turn) {
                    switch ((turn + rep) % 3) {
                    case 0: g = aggregateFps(c.producer, n, Path::Gentl, sets, duration); break;
                    case 1: r = aggregateFps(c.producer, n, Path::Relay, sets, duration); break;
                    default: d = aggregateFps(c.producer, n, Path::Direct, sets, duration); break;
                    }
                }
                gentl.push_back(g.fps);
                relay.push_back(r.fps);
                direct.push_back(d.fps);
                toRelay.push_back(g.fps / r.fps);
                toDirect.push_back(g.fps / d.fps);
                gentlCores.push_back(g.coresBusy);
                relayCores.push_back(r.coresBusy);
                directCores.push_back(d.coresBusy);
            }
            const Summary gs = summarize(gentl), rs = summarize(relay), ds = summarize(direct),
                          grs = summarize(toRelay), gds = summarize(toDirect), gc = summarize(gentlCores),
                          rc = summarize(relayCores), dc = summarize(directCores);
            if (n == 1)
                oneGentl = gs.median;
            // 1 means that n cameras deliver n times the frames of one: with 6000 fps for one
            // camera, 20000 fps for four give 20000 / 24000 = 0.833. The list must begin with 1,
            // because that pass sets the reference, and each CPU limit gets a reference of its
            // own.
            const double gentlScale = gs.median / (n * oneGentl);
            c.table.row({std::to_string(n), range(gs), range(rs), range(ds), range(grs, "%.3f"), range(gds, "%.3f"),
                         format("%.3f", gentlScale),
                         format("%.1f / %.1f / %.1f", gc.median, rc.median, dc.median)});
            rows.push(Json::object()
                          .set("cameras", static_cast<uint64_t>(n))
                          .set("gentl_fps", toJson(gs))
                          .set("relay_fps", toJson(rs))
                          .set("direct_fps", toJson(ds))
                          .set("gentl_per_relay", toJson(grs))
                          .set("gentl_per_direct", toJson(gds))
                          .set("gentl_scale", gentlScale)
                          .set("gentl_cores_busy", gc.median)
                          .set("relay_cores_busy", rc.median)
                          .set("direct_cores_busy", dc.median));
            if (n == 8) {
                const std::string where = format("8 cameras unpaced at 1 MiB, %d CPUs", cpus);
                const std::string detail = format("%.0f vs %.0f fps; GenTL/relay %.3f", gs.median, ds.median,
                                                  grs.median);
                // The limit of 0.9 applies with all usable CPUs. On two CPUs, 8 cameras and their
                // threads compete for the cores, so the ratio is only reported.
                if (cpus == usable)
                    addGoal(c, {"GenTL/direct, " + where, gds.median, ">=", 0.9, detail});
                else
                    addGoal(c, {"GenTL/direct, " + where, gds.median, "report", 0, detail});
            }
        }
        series.push(Json::object().set("cpus", cpus).set("rows", rows));
    }
    out.set("series", series);
    return out;
}

// ---- (9) One and two CPUs -----------------------------------------------------------

// The producer waits awake for a frame or a queued buffer only when the
// process may use two or more CPUs; on one CPU it must keep up with the
// relay, which never waits awake.
Json measureCpuCounts(Context& c)
{
    const Options& o = c.options;
    const int usable = usableCpus();
    c.table.section("(9) One and two CPUs: 64 KiB unpaced, GenTL vs relay on the first 1 and 2 usable CPUs "
                    "(fps median [min .. max]; CPU us per frame)");
    c.table.row({"CPUs", "buffers", "GenTL fps", "relay fps", "GenTL/relay", "CPU GenTL", "CPU relay"});
    Json out = Json::array();
    const int64_t duration = seconds(o.loopSeconds);
    // Configured once for all runs, as both paths use the same frame size and rate throughout.
    configure(0, k64KiB, 0);
    for (const int cpus : {1, 2}) {
        if (cpus > usable) {
            c.table.row({std::to_string(cpus), "skipped: fewer usable CPUs"});
            continue;
        }
        // The threads that the loops start inherit the limit.
        const CpuLimit limit(cpus);
        for (const std::size_t count : {std::size_t{1}, std::size_t{16}}) {
            BufferSet buffers(count, k64KiB.bytes());
            check(buffers.ok(), "cannot allocate frame buffers");
            std::vector<double> gentl, relay, toRelay, gentlCpu, relayCpu;
            for (int rep = 0; rep < o.repetitions; ++rep) {
                LoopResult g, r;
                for (int turn = 0; turn < 2; ++turn) {
                    // Even repetitions run GenTL first and odd ones the relay. The direct loop is
                    // left out, since it has no second thread whose wake-up could depend on the
                    // number of CPUs.
                    if ((turn + rep) % 2 == 0)
                        g = gentlLoop(c.producer, 0, buffers, duration);
                    else
                        r = relayLoop(0, buffers, duration);
                }
                gentl.push_back(g.fps);
                relay.push_back(r.fps);
                toRelay.push_back(g.fps / r.fps);
                gentlCpu.push_back(g.cpuPerFrameUs);
                relayCpu.push_back(r.cpuPerFrameUs);
            }
            const Summary gs = summarize(gentl), rs = summarize(relay), grs = summarize(toRelay),
                          gc = summarize(gentlCpu), rc = summarize(relayCpu);
            c.table.row({std::to_string(cpus), std::to_string(count), range(gs), range(rs), range(grs, "%.3f"),
                         format("%.2f", gc.median), format("%.2f", rc.median)});
            out.push(Json::object()
                         .set("cpus", static_cast<uint64_t>(cpus))
                         .set("buffers", static_cast<uint64_t>(count))
                         .set("gentl_fps", toJson(gs))
                         .set("relay_fps", toJson(rs))
                         .set("gentl_per_relay", toJson(grs))
                         .set("gentl_cpu_us_per_frame", toJson(gc))
                         .set("relay_cpu_us_per_frame", toJson(rc)));
            // One buffer is a round trip per frame through both threads,
            // where the producer's bookkeeping shows against the bare
            // hand-off: reported.
            const std::string where = format("64 KiB x %zu, %d CPU%s", count, cpus, cpus == 1 ? "" : "s");
            const std::string detail = format("%.0f vs %.0f fps", gs.median, rs.median);
            if (count == 1)
                addGoal(c, {"GenTL/relay at " + where, grs.median, "report", 0, detail});
            else
                addGoal(c, {"GenTL/relay at " + where, grs.median, ">=", 0.95, detail});
        }
    }
    return out;
}

} // namespace qzbench
