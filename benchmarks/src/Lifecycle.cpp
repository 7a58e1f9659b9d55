// The stream's start-and-stop and announce-and-revoke costs: how long
// DSStopAcquisition takes after the camera's own AcquisitionStop, and what
// announcing and revoking 50,000 buffers costs.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "Measurements.h"

namespace qzbench {

using namespace GenTL;

namespace {

// Turns a failed step into an exception. The message is taken by reference, so in check(f(error),
// error) it is read only after f has filled it.
void check(bool ok, const std::string& error)
{
    if (!ok)
        throw std::runtime_error(error);
}

// Executes the camera's AcquisitionStop command through the remote device
// port, as a GenApi consumer does: its description maps the command to the
// write-only register AcquisitionStopReg (QZV_REG_ACQUISITION_STOP) with the
// command value 1, big-endian.
GC_ERROR executeAcquisitionStop(DEV_HANDLE device)
{
    // Errors are returned rather than thrown, so the caller can take its time stamp before it
    // looks at the result.
    PORT_HANDLE port = nullptr;
    const GC_ERROR e = tl().DevGetPort(device, &port);
    if (e != GC_ERR_SUCCESS)
        return e;
    // Spelled out as bytes, the value is the same on the wire whatever the byte order of the host;
    // size goes in as 4.
    const uint8_t one[4] = {0, 0, 0, 1};
    size_t size = sizeof one;
    return tl().GCWritePort(port, QZV_REG_ACQUISITION_STOP, one, &size);
}

} // namespace

// Repeats start, three frames, camera stop and stream stop on one open stream, and reports the two
// stop steps separately. A failing step throws and ends the measurement without a result.
Json measureStopAfterAcquisitionStop(Context& c)
{
    const Options& o = c.options;
    const double fps = 100;
    std::string error;
    check(configureCamera(0, 256, 256, fps, error), error);
    // Eight buffers of 256 * 256 = 65,536 bytes, the 64 KiB of the section title. They are
    // declared before the stream, so on every way out, exceptions included, the stream is
    // destroyed first and the memory it uses after it.
    BufferSet buffers(8, 256 * 256);
    check(buffers.ok(), "cannot allocate frame buffers");
    Stream stream;
    check(stream.open(c.producer, 0, buffers, error), error);
    std::vector<double> stopMs, commandMs;
    for (int rep = 0; rep < o.stopAfterCommandRepetitions; ++rep) {
        check(stream.start(error), error);
        // Three delivered frames show that the camera is really streaming before it is stopped; at
        // 100 fps they span some 30 ms. Each buffer is queued again at once, so the producer keeps
        // its full set to fill.
        for (int frame = 0; frame < 3; ++frame) {
            BUFFER_HANDLE h = nullptr;
            const GC_ERROR e = stream.next(h, 2000);
            check(e == GC_ERR_SUCCESS, gentlError("EventGetData", e));
            stream.queue(h);
        }
        const int64_t t0 = nowNs();
        // The interval from t0 to t1 covers the port lookup as well as the register write.
        GC_ERROR e = executeAcquisitionStop(stream.device());
        const int64_t t1 = nowNs();
        check(e == GC_ERR_SUCCESS, gentlError("GCWritePort(AcquisitionStop)", e));
        e = tl().DSStopAcquisition(stream.ds(), ACQ_STOP_FLAGS_DEFAULT);
        const int64_t t2 = nowNs();
        check(e == GC_ERR_SUCCESS, gentlError("DSStopAcquisition", e));
        // The stop went straight to the producer and not through the Stream object, which
        // therefore has to be told.
        stream.markStopped();
        // Discards what is left in the input pool and the output queue, so that frames delivered
        // but not fetched do not carry over into the next repetition. It runs after t2 and so adds
        // nothing to the times.
        tl().DSFlushQueue(stream.ds(), ACQ_QUEUE_ALL_DISCARD);
        // Nanoseconds to milliseconds: 2,500,000 ns is stored as 2.5.
        commandMs.push_back(static_cast<double>(t1 - t0) / 1e6);
        stopMs.push_back(static_cast<double>(t2 - t1) / 1e6);
    }
    const Summary s = summarize(stopMs), w = summarize(commandMs);
    c.table.section(format("(7) DSStopAcquisition after the camera's AcquisitionStop (written through the remote "
                           "port), streaming 64 KiB at %.0f fps, %d stops (ms median [min .. max])",
                           fps, o.stopAfterCommandRepetitions));
    c.table.row({"GCWritePort(AcquisitionStop)", range(w, "%.3f")});
    c.table.row({"then DSStopAcquisition", range(s, "%.2f")});
    // At 100 fps the median limit of 10 ms equals one frame period; the slowest single stop may
    // take five.
    c.goals.push_back({"DSStopAcquisition after AcquisitionStop, median (ms)", s.median, "<=", 10,
                format("%d stops", s.count)});
    c.goals.push_back({"DSStopAcquisition after AcquisitionStop, max (ms)", s.max, "<=", 50, format("%d stops", s.count)});
    return Json::object()
        .set("fps", fps)
        .set("stops", o.stopAfterCommandRepetitions)
        .set("acquisition_stop_write_ms", toJson(w))
        .set("stop_ms", toJson(s));
}

// Times each announce and each revoke on its own, so that the cost with few buffers on the stream
// can be set against the cost with many. The stream is not started here, so no frames are
// requested through start().
Json measureAnnounce(Context& c)
{
    // 50,000 buffers of 64 bytes take 3,200,000 bytes in one block; buffer 2, for example, starts
    // at byte 128. kEdge must not exceed kBuffers, or the unsigned kBuffers - kEdge below would
    // wrap.
    constexpr std::size_t kBuffers = 50000;
    constexpr std::size_t kBytes = 64;
    constexpr std::size_t kEdge = 1000; // the first and the last this many calls
    std::string error;
    // One block cut into buffers of 64 bytes: distinct addresses, little memory.
    void* block = std::calloc(kBuffers, kBytes);
    check(block != nullptr, "cannot allocate the buffers");
    // An empty set, so that the buffers announced below are the ones being counted.
    BufferSet none;
    Stream stream;
    const bool opened = stream.open(c.producer, 1, none, error);
    // The block is a raw pointer without an owner, so it is freed before check throws.
    if (!opened)
        std::free(block);
    check(opened, error);
    std::vector<BUFFER_HANDLE> handles(kBuffers, nullptr);
    std::vector<int64_t> announceNs(kBuffers), revokeNs(kBuffers);
    GC_ERROR failure = GC_ERR_SUCCESS;
    // Ends at the first failure, so the handles obtained form an unbroken run from index 0 and the
    // rest keep their initial nullptr.
    for (std::size_t i = 0; i < kBuffers && failure == GC_ERR_SUCCESS; ++i) {
        const int64_t t0 = nowNs();
        failure = tl().DSAnnounceBuffer(stream.ds(), static_cast<char*>(block) + i * kBytes, kBytes, nullptr,
                                        &handles[i]);
        announceNs[i] = nowNs() - t0;
    }
    // The text is fetched now because the revoke calls that follow could replace the producer's
    // last error.
    const std::string announceError = failure == GC_ERR_SUCCESS ? "" : gentlError("DSAnnounceBuffer", failure);
    // Also runs after a failed announce, to take back what was announced; the first null handle
    // marks the end of that run. A failed revoke does not end the loop, and only the first failure
    // is kept.
    for (std::size_t i = 0; i < kBuffers && handles[i] != nullptr; ++i) {
        const int64_t t0 = nowNs();
        const GC_ERROR e = tl().DSRevokeBuffer(stream.ds(), handles[i], nullptr, nullptr);
        revokeNs[i] = nowNs() - t0;
        if (e != GC_ERR_SUCCESS && failure == GC_ERR_SUCCESS)
            failure = e;
    }
    stream.close();
    // Freed only after the stream is closed, because the announced buffers point into this block.
    std::free(block);
    check(failure == GC_ERR_SUCCESS, announceError.empty() ? gentlError("DSRevokeBuffer", failure) : announceError);

    // Sums the half-open range [from, to) in nanoseconds. Callers divide by 1e6 for milliseconds
    // or by kEdge for the mean per call: 400,000 ns over 1,000 calls gives 400.
    auto total = [](const std::vector<int64_t>& v, std::size_t from, std::size_t to) {
        int64_t sum = 0;
        for (std::size_t i = from; i < to; ++i)
            sum += v[i];
        return static_cast<double>(sum);
    };
    const double announceMs = total(announceNs, 0, kBuffers) / 1e6;
    const double revokeMs = total(revokeNs, 0, kBuffers) / 1e6;
    const double announceFirst = total(announceNs, 0, kEdge) / kEdge;
    // Covers calls 49,000 to 49,999, when the stream already holds at least 49,000 buffers. For
    // the revokes it is the other way round: the first calls meet the full stream and the last
    // ones a nearly empty one.
    const double announceLast = total(announceNs, kBuffers - kEdge, kBuffers) / kEdge;
    const double revokeFirst = total(revokeNs, 0, kEdge) / kEdge;
    const double revokeLast = total(revokeNs, kBuffers - kEdge, kBuffers) / kEdge;
    c.table.section(format("(8) DSAnnounceBuffer of %zu buffers on one stream, then DSRevokeBuffer of each in the same "
                           "order (ns per call over the first and the last %zu calls)",
                           kBuffers, kEdge));
    c.table.row({"", "total ms", "first ns/call", "last ns/call", "last / first"});
    // A last / first ratio near 1 means that the cost per call does not depend on how many buffers
    // are announced.
    c.table.row({"DSAnnounceBuffer", format("%.1f", announceMs), format("%.0f", announceFirst),
                 format("%.0f", announceLast), format("%.1f", announceLast / announceFirst)});
    c.table.row({"DSRevokeBuffer", format("%.1f", revokeMs), format("%.0f", revokeFirst), format("%.0f", revokeLast),
                 format("%.1f", revokeLast / revokeFirst)});
    // These two entries carry "report" where the stop goals have "<=", so no limit is stated for
    // them.
    c.goals.push_back({"announce 50,000 buffers, total (ms)", announceMs, "report", 0,
                format("%.0f ns per call at first, %.0f at the end", announceFirst, announceLast)});
    c.goals.push_back({"revoke 50,000 buffers, total (ms)", revokeMs, "report", 0,
                format("%.0f ns per call at first, %.0f at the end", revokeFirst, revokeLast)});
    return Json::object()
        .set("buffers", static_cast<uint64_t>(kBuffers))
        .set("announce_total_ms", announceMs)
        .set("announce_first_ns_per_call", announceFirst)
        .set("announce_last_ns_per_call", announceLast)
        .set("revoke_total_ms", revokeMs)
        .set("revoke_first_ns_per_call", revokeFirst)
        .set("revoke_last_ns_per_call", revokeLast);
}

} // namespace qzbench
