// gentl-grab serve: opens a device, keeps its acquisition in this thread and
// lends the device to the web server of the plugin libQzGrabServe.so
// (ServePlugin.h). Every GenTL call of the acquisition runs here; the
// server's threads post start and stop as jobs and wake the wait with
// EventKill. Feature access from the server's threads is serialised by one
// lock over both node maps.
#include "Acquisition.h"
#include "Commands.h"
#include "DataStream.h"
#include "NodeMap.h"
#include "ServePlugin.h"
#include "SignalWatcher.h"
#include "Topology.h"

#ifdef GENTL_GRAB_SERVE_FILE
#include "ToolLocation.h"
#endif

#include <dlfcn.h>
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

namespace grab {

namespace {

// The default address and port in this text repeat those of Listen and must change with them.
const char* const kUsage =
    "Usage: gentl-grab [--cti PATH] serve [DEVICE] [--listen ADDR:PORT]\n"
    "\n"
    "Opens DEVICE (default: the first device), starts its acquisition and\n"
    "serves a live view in the browser: the image as JPEG frames, the rate,\n"
    "frame ID and the stream's lost and incomplete counts, start and stop, a\n"
    "PNG snapshot, a histogram and the feature trees of the camera and the\n"
    "stream, editable where writable. The stream hands over the newest frame\n"
    "only (StreamBufferHandlingMode NewestOnly where the stream has it).\n"
    "Ctrl-C or SIGTERM stops the acquisition and closes the device.\n"
    "\n"
    "  --listen ADDR:PORT  where to listen (default 127.0.0.1:8080; [ADDR]:PORT\n"
    "                      for IPv6; port 0 takes a free one). On any address\n"
    "                      other than 127.0.0.1 or ::1 the page and the API\n"
    "                      need the random token that serve prints in its URL.\n"
    "\n"
    "The web server is the plugin libQzGrabServe.so of the package\n"
    "qzproducergev-serve. Exit code 1 when it cannot be loaded or cannot\n"
    "listen, or when the device cannot be opened.\n";

// A lower bound: begin() raises it to the stream's announce minimum, so a minimum of 6 gives 6
// buffers and a minimum of 2 leaves 4.
constexpr size_t kBuffers = 4;
// How long a server thread waits for the acquisition thread to take a job.
constexpr auto kJobWait = std::chrono::seconds(20);

// Used as it stands when --listen is absent; parseListen() replaces both fields.
struct Listen {
    std::string address = "127.0.0.1";
    int port = 8080;
};

Listen parseListen(const std::string& text)
{
    Listen listen;
    std::string port;
    // Brackets set an IPv6 address apart from its port: in "[::1]:8080" the bracket closes at 4,
    // the address is the 3 characters from 1 and the port starts at 6.
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            throw UsageError("--listen '" + text + "' is not [ADDR]:PORT");
        listen.address = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        // The first colon must also be the last. "::1:8080" has its first at 0 and its last at 3
        // and is refused, since it would be unclear where the address ends.
        if (colon == std::string::npos || text.find(':') != colon)
            throw UsageError("--listen '" + text + "' is not ADDR:PORT");
        listen.address = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // Catches ":8080" and "[]:8080", which pass the checks on form.
    if (listen.address.empty())
        throw UsageError("--listen '" + text + "' names no address");
    const uint64_t number = parseUnsigned(port, "--listen port");
    // Checked while still 64 bits wide, so that a large number cannot be cut down to a valid port
    // by the cast.
    if (number > 65535)
        throw UsageError("--listen port " + port + " is not 0 to 65535");
    listen.port = static_cast<int>(number);
    return listen;
}

// Only the loopback addresses given by default serve without a token.
bool needsToken(const std::string& address)
{
    return address != "127.0.0.1" && address != "::1";
}

// 128 bits from the kernel's generator, as hexadecimal.
std::string randomToken()
{
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on until all 16 are filled.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw ToolError(std::string("cannot draw a random token: ") + std::strerror(errno));
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        // High half first: the byte 0xA7 becomes "a7", and 16 bytes make 32 characters.
        token += digits[byte >> 4];
        token += digits[byte & 15];
    }
    return token;
}

#ifdef GENTL_GRAB_SERVE_FILE
// The plugin beside the tool (the build folder), then in the installed plugin
// folder; never by bare name.
const ServePlugin* loadServePlugin()
{
    // Grows by one line per path that fails, so that the final error names every place and its
    // reason.
    std::string failure = "serve needs its web server, installed by the package "
                          "qzproducergev-serve; it cannot be loaded:";
    const std::vector<std::string> directories = toolDirectories(program_invocation_name);
    std::vector<std::string> paths;
    for (const std::string& directory : directories)
        paths.push_back(directory + "/" GENTL_GRAB_SERVE_FILE);
    for (const std::string& directory : directories)
        paths.push_back(besideDirectory(directory, GENTL_GRAB_PLUGIN_DIR) +
                        "/" GENTL_GRAB_SERVE_FILE);
    for (const std::string& path : paths) {
        std::string why;
        // RTLD_NOW resolves the plugin's functions at once, so an unresolved one fails here, with
        // a reason, and not in the middle of serving. On success the handle is deliberately left
        // open, because the server's code must stay mapped.
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            using Entry = const ServePlugin* (*)();
            const auto entry = reinterpret_cast<Entry>(dlsym(handle, GENTL_GRAB_SERVE_ENTRY));
            const ServePlugin* plugin = entry != nullptr ? entry() : nullptr;
            // Interface number and version text must both match exactly; a mismatch moves on to
            // the next path.
            if (plugin != nullptr && plugin->interface == kServePluginInterface &&
                std::string(plugin->version) == GENTL_GRAB_VERSION)
                return plugin;
            why = entry == nullptr ? "not a gentl-grab serve plugin, it lacks " GENTL_GRAB_SERVE_ENTRY
                                   : std::string("the plugin is of version ") +
                                         (plugin != nullptr ? plugin->version : "unknown") +
                                         ", gentl-grab of " GENTL_GRAB_VERSION
                                         "; install matching versions";
            // Unloaded only after the reason has been built, as that copies the version text out
            // of the plugin.
            dlclose(handle);
        } else {
            // Read once and kept, because dlerror() clears the message it returns.
            const char* text = dlerror();
            why = text != nullptr ? text : "cannot be loaded";
            // The loader's message often begins with the path, which the failure line prints
            // already.
            if (why.rfind(path + ": ", 0) == 0)
                why.erase(0, path.size() + 2);
        }
        failure += "\n  " + path + ": " + why;
    }
    throw ToolError(failure);
}
#else
// Has the same signature as the variant above, so that runServe() needs no condition of its own.
const ServePlugin* loadServePlugin()
{
    throw ToolError("serve is unavailable: this gentl-grab was built without its web server "
                    "(it needs a GenApi engine, cpp-httplib, libturbojpeg and nlohmann-json)");
}
#endif

// The device, its node maps and the acquisition, offered to the server.
class LiveDevice final : public ServeHost {
public:
    // Keeps references and raw handles only, so everything passed in must outlive this object.
    // streamNodes may be null, for a stream without a node map.
    LiveDevice(const Producer& producer, SignalWatcher& signals, DS_HANDLE stream,
               Stream& streamInfo, NodeMap& nodes, NodeMap* streamNodes)
        : producer_(producer), signals_(signals), stream_(stream), streamInfo_(streamInfo),
          nodes_(nodes), streamNodes_(streamNodes), lock_(&nodes)
    {
    }

    // The server needs this object to start, so it is handed over afterwards. Call it from the
    // thread that runs run(), as server_ has no lock; null stops the publishing of frames.
    void attach(LiveServer* server) { server_ = server; }

    // ---- ServeHost, from the server's threads ----
    std::vector<FeatureInfo> features(ServeModule module) override
    {
        const std::lock_guard guard(nodesMutex_);
        return map(module).features();
    }
    std::string get(ServeModule module, const std::string& name) override
    {
        const std::lock_guard guard(nodesMutex_);
        NodeMap& nodes = known(module, name);
        return nodes.get(name);
    }
    std::string set(ServeModule module, const std::string& name, const std::string& value) override
    {
        const std::lock_guard guard(nodesMutex_);
        NodeMap& nodes = known(module, name);
        try {
            nodes.set(name, value);
        } catch (const FeatureError& error) {
            // The parameter lock held during an acquisition is recognised by the word "locked" in
            // the error text, so that wording matters here. Such a failure becomes a conflict that
            // tells the user what to do; others pass unchanged.
            if (running_ && std::string(error.what()).find("locked") != std::string::npos)
                throw AcquisitionConflict(std::string(error.what()) +
                                          "; stop the acquisition to change it");
            throw;
        }
        // Reads the feature back, so that the caller sees what the node map now holds and not
        // merely what was asked for.
        return nodes.get(name);
    }
    void execute(ServeModule module, const std::string& name) override
    {
        const std::lock_guard guard(nodesMutex_);
        known(module, name).execute(name);
    }
    void start() override
    {
        // The check runs inside the job, on the acquisition thread. Of two simultaneous starts the
        // second therefore finds running_ set and is refused; the exception travels back through
        // post().
        post([this] {
            if (running_)
                throw AcquisitionConflict("the acquisition is running already");
            begin();
        });
    }
    void stop() override
    {
        // Checked inside the job for the same reason as in start(): running_ cannot change between
        // the check and end().
        post([this] {
            if (!running_)
                throw AcquisitionConflict("the acquisition is stopped already");
            end();
        });
    }
    LiveStatus status() override
    {
        LiveStatus status;
        {
            // Released before nodesMutex_ is taken below. begin() takes the two in the opposite
            // order, so holding both here could deadlock.
            const std::lock_guard guard(statusMutex_);
            status = status_;
        }
        // Filled in on the copy, since status_ itself is not kept up to date for this field.
        status.running = running_;
        const std::lock_guard guard(nodesMutex_);
        if (const auto counters = streamCounters(streamNodes_)) {
            status.counters = true;
            status.lost = counters->lost;
            status.incomplete = counters->incomplete;
        }
        return status;
    }

    // ---- the acquisition thread ----
    void begin()
    {
        // Held to the end, so no feature can be changed between reading the payload size and
        // locking the parameters.
        const std::lock_guard guard(nodesMutex_);
        auto payload = streamInfo_.info<size_t>(STREAM_INFO_PAYLOAD_SIZE);
        const auto defines = streamInfo_.info<bool8_t>(STREAM_INFO_DEFINES_PAYLOADSIZE);
        // When the stream says that it does not define the size, a positive PayloadSize of the
        // camera replaces the stream's value; otherwise the stream's value stays. Zero or no value
        // at all is refused below, before any buffer is announced.
        if (defines && !*defines)
            if (const auto feature = nodes_.integer("PayloadSize"); feature && *feature > 0)
                payload = static_cast<size_t>(*feature);
        if (!payload || *payload == 0)
            throw ToolError("neither the stream nor the camera gives a payload size");
        size_t buffers = kBuffers;
        if (const auto minimum = streamInfo_.info<size_t>(STREAM_INFO_BUF_ANNOUNCE_MIN);
            minimum && *minimum > buffers)
            buffers = *minimum;
        // A local until everything has started: if a step throws, it is destroyed and acquisition_
        // and running_ keep their old state.
        auto acquisition = std::make_unique<Acquisition>(producer_, stream_, signals_);
        acquisition->announce(buffers, *payload, false, 1);
        // Registered before the start, so that the first frame already finds its event.
        const EVENT_HANDLE event = acquisition->registerNewBufferEvent();
        acquisition->registerErrorEvent();
        // Locked before the stream and the camera start, so the size the buffers were made for
        // cannot change under a running acquisition. A failed start releases it again.
        lock_.lock();
        try {
            // The stream starts before the camera, so that it is ready when the first image
            // arrives.
            acquisition->start();
            if (nodes_.has("AcquisitionStart"))
                nodes_.execute("AcquisitionStart");
        } catch (...) {
            lock_.release();
            throw;
        }
        acquisition_ = std::move(acquisition);
        waitEvent_ = event;
        {
            const std::lock_guard status(statusMutex_);
            // A new start clears the failure shown and the rate, while the frame counts carry on
            // from the run before.
            status_.failure.clear();
            arrivals_.clear();
            status_.fps = 0;
        }
        const std::lock_guard jobs(jobsMutex_);
        // Set together under jobsMutex_, so post() finds a valid event whenever it sees running_
        // set.
        event_ = event;
        running_ = true;
    }

    // Runs every step even after a failure, then reports the first.
    void end()
    {
        const std::lock_guard guard(nodesMutex_);
        {
            // From here on no job wakes the event, which the stop unregisters.
            const std::lock_guard jobs(jobsMutex_);
            running_ = false;
            event_ = nullptr;
        }
        std::exception_ptr first;
        // Keeps the first exception and lets the later steps run, so that a camera that no longer
        // answers still has its stream stopped and its lock released.
        auto step = [&first](const std::function<void()>& work) {
            try {
                work();
            } catch (...) {
                if (!first)
                    first = std::current_exception();
            }
        };
        // The reverse of begin(): first the camera, then the stream, then the parameter lock.
        if (nodes_.has("AcquisitionStop"))
            step([this] { nodes_.execute("AcquisitionStop"); });
        step([this] { acquisition_->stop(); });
        step([this] { lock_.release(); });
        // Dropped even when a step failed. With running_ already false, a later start() can try
        // afresh.
        acquisition_.reset();
        if (first)
            std::rethrow_exception(first);
    }

    // Until Ctrl-C or SIGTERM: frames while running, jobs in between.
    void run()
    {
        const BufferReader reader(producer_, stream_);
        while (!signals_.stopRequested()) {
            // Comes before the check of running_, because a job may start or stop the acquisition.
            runJobs();
            if (!running_) {
                std::unique_lock lock(jobsMutex_);
                // A posted job ends this wait at once. The 200 ms limit is for the stop request,
                // which does not notify this condition.
                jobsReady_.wait_for(lock, std::chrono::milliseconds(200),
                                    [this] { return !jobs_.empty(); });
                continue;
            }
            if (auto reported = acquisition_->pendingError()) {
                // Only a lost camera ends the acquisition; other stream errors are told.
                if (reported->cameraLost) {
                    // fail() clears running_, so the next round takes the idle branch and no
                    // longer touches acquisition_.
                    fail(reported->text);
                    continue;
                }
                std::fprintf(stderr, "gentl-grab: %s\n", reported->text.c_str());
            }
            EVENT_NEW_BUFFER_DATA data{};
            size_t size = sizeof data;
            // Waits at most 1000 ms, so that a stop request or a pending stream error is noticed
            // even when no frames arrive.
            const GC_ERROR code =
                producer_.EventGetData(waitEvent_, &data, &size, 1000);
            // Neither is a failure: no frame came in time, or the wait was broken off, as post()
            // does to have its job taken.
            if (code == GC_ERR_TIMEOUT || code == GC_ERR_ABORT)
                continue;
            // A failed wait or delivery ends the acquisition but not the loop, so the page stays
            // up and can start it again.
            try {
                producer_.check(code, "EventGetData");
                deliver(reader, data.BufferHandle);
            } catch (const std::exception& error) {
                fail(error.what());
            }
        }
        if (running_) {
            try {
                end();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "gentl-grab: stopping the acquisition: %s\n", error.what());
            }
        }
        // Jobs posted meanwhile are refused rather than left waiting.
        const std::lock_guard lock(jobsMutex_);
        // Set under the lock that also covers emptying the queue: a job is either in the queue and
        // refused here, or post() sees closing_ and refuses it itself.
        closing_ = true;
        for (auto& job : jobs_)
            job->done.set_exception(
                std::make_exception_ptr(AcquisitionConflict("serve is shutting down")));
        jobs_.clear();
    }

private:
    // Shared between the poster and the queue, since the poster may stop waiting after kJobWait
    // while the acquisition thread still holds the job.
    struct Job {
        std::function<void()> work;
        std::promise<void> done;
    };

    NodeMap& map(ServeModule module)
    {
        if (module == ServeModule::Camera)
            return nodes_;
        if (streamNodes_ == nullptr)
            throw UnknownFeature("the stream has no node map");
        return *streamNodes_;
    }

    // The caller must hold nodesMutex_, and keep it for as long as it uses the returned map.
    NodeMap& known(ServeModule module, const std::string& name)
    {
        NodeMap& nodes = map(module);
        if (!nodes.has(name))
            throw UnknownFeature("no feature '" + name + "' in the " +
                                 (module == ServeModule::Camera ? "camera" : "stream") +
                                 "'s node map");
        return nodes;
    }

    // Hands work to the acquisition thread and waits for its outcome. Only for other threads:
    // called from the acquisition thread, it would wait for itself until kJobWait runs out.
    void post(std::function<void()> work)
    {
        auto job = std::make_shared<Job>();
        job->work = std::move(work);
        std::future<void> done = job->done.get_future();
        {
            // Also covers EventKill below: end() clears event_ under this lock before the event is
            // unregistered, so a stale handle is never used.
            const std::lock_guard lock(jobsMutex_);
            if (closing_)
                throw AcquisitionConflict("serve is shutting down");
            jobs_.push_back(job);
            // A waiting EventGetData returns GC_ERR_ABORT and the loop takes the job.
            if (running_ && event_ != nullptr)
                producer_.EventKill(event_);
        }
        // Wakes the loop when it is idle; while frames are running, EventKill does that.
        jobsReady_.notify_one();
        if (done.wait_for(kJobWait) != std::future_status::ready)
            throw ToolError("the acquisition thread does not answer");
        // Throws again, in the poster's thread, whatever the job threw.
        done.get();
    }

    void runJobs()
    {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                // Released before the job runs, because begin() and end() lock jobsMutex_
                // themselves and would otherwise block on their own thread.
                const std::lock_guard lock(jobsMutex_);
                if (jobs_.empty())
                    return;
                job = jobs_.front();
                jobs_.pop_front();
            }
            try {
                job->work();
                job->done.set_value();
            } catch (...) {
                // The exception goes to the waiting poster and does not reach run(), so a refused
                // start or stop leaves the loop going.
                job->done.set_exception(std::current_exception());
            }
        }
    }

    // Copies the image out and gives the buffer back before publishing, so the server's work on a
    // frame never keeps a buffer from the stream.
    void deliver(const BufferReader& reader, BUFFER_HANDLE buffer)
    {
        auto frame = std::make_shared<LiveFrame>();
        try {
            const auto base = reader.get<void*>(buffer, BUFFER_INFO_BASE, INFO_DATATYPE_PTR,
                                                "BUFFER_INFO_BASE");
            const auto filled = reader.get<size_t>(buffer, BUFFER_INFO_SIZE_FILLED,
                                                   INFO_DATATYPE_SIZET, "BUFFER_INFO_SIZE_FILLED");
            frame->frameId = reader.get<uint64_t>(buffer, BUFFER_INFO_FRAMEID,
                                                  INFO_DATATYPE_UINT64, "BUFFER_INFO_FRAMEID");
            frame->width = reader.get<size_t>(buffer, BUFFER_INFO_WIDTH, INFO_DATATYPE_SIZET,
                                              "BUFFER_INFO_WIDTH");
            frame->height = reader.get<size_t>(buffer, BUFFER_INFO_HEIGHT, INFO_DATATYPE_SIZET,
                                               "BUFFER_INFO_HEIGHT");
            frame->pixelFormat = reader.get<uint64_t>(
                buffer, BUFFER_INFO_PIXELFORMAT, INFO_DATATYPE_UINT64, "BUFFER_INFO_PIXELFORMAT");
            // These two may be absent and then count as complete and not big-endian; the fields
            // above are required, and without one the frame fails.
            frame->incomplete =
                reader.optional<bool8_t>(buffer, BUFFER_INFO_IS_INCOMPLETE).value_or(false);
            frame->bigEndian =
                reader.optional<int32_t>(buffer, BUFFER_INFO_PIXEL_ENDIANNESS).value_or(0) ==
                PIXELENDIANNESS_BIG;
            const auto* bytes = static_cast<const unsigned char*>(base);
            frame->data.assign(bytes, bytes + filled);
        } catch (...) {
            // The buffer goes back on failure too, or the stream would have one fewer to fill. The
            // result is ignored so that the first error is the one reported.
            producer_.DSQueueBuffer(stream_, buffer);
            throw;
        }
        producer_.check(producer_.DSQueueBuffer(stream_, buffer), "DSQueueBuffer");
        {
            const std::lock_guard guard(statusMutex_);
            const auto now = std::chrono::steady_clock::now();
            arrivals_.push_back(now);
            if (arrivals_.size() > 30)
                arrivals_.pop_front();
            // The rate is taken over the last 30 arrivals at most, counting intervals and not
            // frames: 30 arrivals 40 ms apart span 1.16 s, and 29 / 1.16 gives 25. A single
            // arrival gives 0.
            const double span =
                std::chrono::duration<double>(arrivals_.back() - arrivals_.front()).count();
            status_.fps = arrivals_.size() >= 2 && span > 0
                              ? static_cast<double>(arrivals_.size() - 1) / span
                              : 0.0;
            ++status_.frames;
            status_.frameId = frame->frameId;
            if (frame->incomplete)
                ++status_.incompleteSeen;
        }
        // Done after statusMutex_ is released, so the server may ask for the status while it takes
        // the frame.
        if (server_ != nullptr)
            server_->publish(std::move(frame));
    }

    // The acquisition stops by itself; the reason shows on the page.
    void fail(const std::string& why)
    {
        std::fprintf(stderr, "gentl-grab: %s; the acquisition stops\n", why.c_str());
        try {
            // Takes nodesMutex_ and jobsMutex_ itself, so fail() must be called with neither held.
            end();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "gentl-grab: stopping the acquisition: %s\n", error.what());
        }
        const std::lock_guard guard(statusMutex_);
        // Stays until the next successful begin() clears it.
        status_.failure = why;
    }

    const Producer& producer_;
    SignalWatcher& signals_;
    DS_HANDLE stream_;
    Stream& streamInfo_;
    LiveServer* server_ = nullptr;

    // Where two locks are held together this one is taken first, then jobsMutex_ or statusMutex_,
    // as in begin() and end(). The other order could deadlock.
    std::mutex nodesMutex_; // guards both node maps and the parameter lock
    NodeMap& nodes_;
    NodeMap* streamNodes_;
    ParameterLock lock_;

    // Written by the acquisition thread under jobsMutex_; read anywhere.
    std::atomic<bool> running_{false};
    std::unique_ptr<Acquisition> acquisition_; // acquisition thread only
    EVENT_HANDLE waitEvent_ = nullptr;         // acquisition thread only
    // The new-buffer event while running, for post() to wake the wait with;
    // guarded by jobsMutex_, and null before the stop unregisters it.
    EVENT_HANDLE event_ = nullptr;

    std::mutex jobsMutex_;
    std::condition_variable jobsReady_;
    std::deque<std::shared_ptr<Job>> jobs_; // guarded by jobsMutex_
    bool closing_ = false;                  // guarded by jobsMutex_

    // No other lock is taken while this one is held, so the threads block each other only for
    // short updates and copies.
    std::mutex statusMutex_;
    LiveStatus status_;                                       // guarded by statusMutex_
    std::deque<std::chrono::steady_clock::time_point> arrivals_; // guarded by statusMutex_
};

int runServe(const ProducerLoader& load, const ParsedArgs& args)
{
    if (args.positional.size() > 1)
        throw UsageError("serve takes at most one DEVICE");
    Listen listen;
    // Arguments and plugin are checked before any producer is loaded, so a mistake there never
    // touches a camera.
    if (auto value = args.value("--listen"))
        listen = parseListen(*value);
    const ServePlugin* plugin = loadServePlugin();
    if (!NodeMap::available())
        throw FeatureUnavailable();
    ServeOptions options;
    options.address = listen.address;
    options.port = listen.port;
    if (needsToken(listen.address))
        options.token = randomToken();

    SignalWatcher signals;
    Producer producer = load();
    Topology topology(producer);
    const DeviceEntry& entry =
        args.positional.empty() ? topology.first() : topology.select(args.positional.front());
    OpenDevice device(producer, topology, entry, DEVICE_ACCESS_CONTROL);
    NodeMap nodes(producer, device.remotePort());
    Stream stream(producer, device.handle());
    // Optional: without it serve still runs, but has no frame counters and refuses requests for
    // stream features.
    std::unique_ptr<NodeMap> streamNodes;
    try {
        streamNodes = std::make_unique<NodeMap>(producer, stream.handle());
    } catch (const ToolError& error) {
        std::fprintf(stderr, "gentl-grab: no stream node map (%s): no frame counters\n",
                     error.what());
    }
    // Set before the first begin(), so that a slow viewer gets the current image and not a
    // backlog.
    if (streamNodes != nullptr && streamNodes->writable("StreamBufferHandlingMode"))
        streamNodes->set("StreamBufferHandlingMode", "NewestOnly");

    LiveDevice live(producer, signals, stream.handle(), stream, nodes, streamNodes.get());
    // Declared after live, so that if anything below throws, the server is destroyed before the
    // object its threads call.
    std::unique_ptr<LiveServer> server = plugin->start(live, options);
    live.attach(server.get());
    // Called directly and not through start(), whose job nobody would take before run(). A request
    // that arrives this early waits in the queue.
    live.begin();
    const bool v6 = listen.address.find(':') != std::string::npos;
    std::printf("serving %s on http://%s%s%s:%d/%s%s\n", entry.id.c_str(), v6 ? "[" : "",
                listen.address.c_str(), v6 ? "]" : "", server->port(),
                options.token.empty() ? "" : "?token=", options.token.c_str());
    // Output to a pipe or file is buffered, and the URL would otherwise not appear while serve
    // runs.
    std::fflush(stdout);
    live.run();
    // The server goes first: no request reaches the device while it closes.
    live.attach(nullptr);
    server.reset();
    // Built on the stream's handle, so it goes before the stream. The rest closes in the reverse
    // of the order in which it was opened.
    streamNodes.reset();
    stream.close();
    device.close();
    topology.close();
    producer.close();
    std::printf("stopped\n");
    return 0;
}

} // namespace

const Command& serveCommand()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const Command command{"serve", "live view and features in the browser", kUsage,
                                 {{"--listen", true}}, runServe};
    return command;
}

} // namespace grab
