/*
 * Streams frames from one camera through a GenTL producer, measures their rate and can save them
 * as image files. The command line becomes a settings record, which then steers the whole run: the
 * camera is opened and configured, its stream is configured, buffers are announced, and a loop
 * takes each filled buffer, counts it, may offer it to a writer thread and queues it again. The
 * order matters throughout: settings come before the payload size is read, events before the
 * stream starts, and at the end everything is closed in the reverse order of opening. Problems
 * before the loop leave as exceptions, while a reason found in the loop is kept as text so that
 * the summary is still printed before exit code 1.
 */
#include "Acquisition.h"
#include "Commands.h"
#include "DataStream.h"
#include "DeviceOpen.h"
#include "FailureText.h"
#include "FrameWriter.h"
#include "ImageWriter.h"
#include "NodeMap.h"
#include "InfoValue.h"
#include "SignalWatcher.h"
#include "Topology.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

namespace grab {

namespace {

// This text repeats numbers that the code holds elsewhere: the defaults in Settings, the writer
// queue's two limits, the 3 s probe and the 5 s progress period. A change to one of them has to be
// made here as well.
const char* const kUsage =
    "Usage: gentl-grab [--cti PATH] grab [DEVICE] [-n N | --seconds S] [--set NAME=VALUE]...\n"
    "                  [--stream-set NAME=VALUE]... [--load FILE] [--save FILE]\n"
    "                  [--buffers K] [--announce] [--software-trigger] [--timeout S]\n"
    "                  [-o DIR [--overwrite] [--every M] [--raw]]\n"
    "\n"
    "Opens DEVICE (default: the first device), applies the settings, streams\n"
    "until N frames arrived, S seconds passed or Ctrl-C, then prints a summary\n"
    "line. The rate is measured from the first frame's arrival to the last's;\n"
    "where the stream's node map counts them, the line also tells the frames\n"
    "the stream lost and delivered incomplete.\n"
    "Progress: on a terminal a line that updates; otherwise one line every 5 s.\n"
    "Files are written by a thread of their own from a queue of at most 4 frames\n"
    "(256 MiB); a frame that finds it full is not written, and the summary counts\n"
    "it as dropped by the writer, apart from the frames the stream lost.\n"
    "\n"
    "  -n, --count N       stop after N frames\n"
    "  --seconds S         stop after S seconds (may be fractional)\n"
    "  --set NAME=VALUE    set a camera feature after opening, before the stream\n"
    "                      starts (repeatable, applied in order); NAME alone\n"
    "                      executes a command feature\n"
    "  --stream-set NAME=VALUE\n"
    "                      set a feature of the stream's node map after the stream\n"
    "                      is opened, before it starts (repeatable, applied in\n"
    "                      order), e.g. StreamBufferHandlingMode=NewestOnly\n"
    "  --load FILE         first apply a GenApi persistence file (see 'set')\n"
    "  --save FILE         write the camera's Streamable features after the settings\n"
    "  --buffers K         number of buffers (default 4, at least the stream's minimum)\n"
    "  --announce          announce buffers allocated by the tool (default: the\n"
    "                      producer allocates them)\n"
    "  -o, --out DIR       write frames to DIR as frame-<frame ID>.png (PGM/PPM in\n"
    "                      builds without libpng): Mono8, Mono16, RGB8 and the\n"
    "                      8-bit Bayer formats, demosaiced; DIR must be empty\n"
    "  --overwrite         write into a DIR that already holds files\n"
    "  --every M           write only every M-th frame, starting with the first (default 1)\n"
    "  --raw               write Bayer frames as the sensor gave them, as gray images\n"
    "  --software-trigger  execute TriggerSoftware before waiting for each frame\n"
    "                      (with --set TriggerMode=On --set TriggerSource=Software)\n"
    "  --timeout S         end with exit code 1 after S seconds without a frame,\n"
    "                      naming the camera's trigger and acquisition mode\n"
    "                      (default 10; 0 waits for ever)\n"
    "\n"
    "The camera is driven as GenICam consumers do: TLParamsLocked is set, the\n"
    "stream started and AcquisitionStart executed; at the end AcquisitionStop.\n"
    "Frames the stream lost or delivered incomplete are counted in the summary;\n"
    "other errors the stream reports are printed as warnings.\n"
    "Exit codes: 0 when the frames asked for arrived; 1 when no frame arrived,\n"
    "--timeout passed without a frame, a file cannot be written or the camera\n"
    "was lost (the stream reports it, or no frame for 3 s and a failing\n"
    "register read); 130 (SIGINT) or 143 (SIGTERM) when a signal ended\n"
    "the grab before it had the frames or the seconds asked for (a grab without\n"
    "-n or --seconds never has). DEVICE is chosen as for 'gentl-grab info'.\n";

// The writer's queue: a few frames, and no more bytes than this.
constexpr size_t kWriterFrames = 4;
// The cast makes the shift run in size_t; the result is 268435456 bytes. Whichever of the two
// limits is reached first bounds the queue.
constexpr size_t kWriterBytes = size_t(256) << 20;

// Without a frame for this long, a register read tells whether the camera
// is still there.
constexpr double kProbeAfterSeconds = 3.0;

// The command line after checking, constant for the whole run. The initial values are the defaults
// of options that were not given, and 0 in count, seconds and timeout stands for no limit.
struct Settings {
    std::optional<std::string> device;
    uint64_t count = 0; // 0: no limit
    double seconds = 0; // 0: no limit
    size_t buffers = 4;
    bool announce = false;
    // Empty means that no files are written; the folder check and the writer both depend on that.
    std::string outDir;
    bool overwrite = false;
    uint64_t every = 1;
    bool raw = false;
    bool softwareTrigger = false;
    double timeout = 10; // seconds without a frame; 0: no limit
    std::vector<std::string> features;       // --set, in order
    std::vector<std::string> streamFeatures; // --stream-set, in order
    std::optional<std::string> load;
    std::optional<std::string> save;
};

// Turns the arguments into Settings or throws UsageError. It touches neither the disk nor a
// device, so a mistyped option has no side effects.
Settings parseSettings(const ParsedArgs& args)
{
    Settings settings;
    if (args.positional.size() > 1)
        throw UsageError("grab takes at most one DEVICE");
    if (!args.positional.empty())
        settings.device = args.positional.front();
    // With at most one limit given, the end of the loop and the later test for a complete run
    // never have to weigh a count against a duration.
    if (args.has("--count") && args.has("--seconds"))
        throw UsageError("give either --count or --seconds");
    if (auto value = args.value("--count")) {
        settings.count = parseUnsigned(*value, "count");
        // A zero must be refused here, since Settings uses it for no limit and the grab would run
        // until a signal.
        if (settings.count == 0)
            throw UsageError("count must be at least 1");
    }
    if (auto value = args.value("--seconds"))
        settings.seconds = parsePositiveSeconds(*value, "--seconds");
    if (auto value = args.value("--buffers")) {
        const uint64_t buffers = parseUnsigned(*value, "buffer count");
        // The range is tested on the 64-bit value, before the cast to size_t could shorten it.
        if (buffers == 0 || buffers > 1024)
            throw UsageError("buffer count must be 1 to 1024");
        settings.buffers = static_cast<size_t>(buffers);
    }
    settings.announce = args.has("--announce");
    if (auto value = args.value("--out")) {
        if (value->empty())
            throw UsageError("--out needs a directory");
        settings.outDir = *value;
    }
    if (auto value = args.value("--every")) {
        settings.every = parseUnsigned(*value, "--every");
        if (settings.every == 0)
            throw UsageError("--every must be at least 1");
    }
    settings.overwrite = args.has("--overwrite");
    settings.raw = args.has("--raw");
    // This has to follow the reading of --out, because the test looks at the folder already stored
    // in settings.
    for (const char* option : {"--every", "--overwrite", "--raw"})
        if (args.has(option) && settings.outDir.empty())
            throw UsageError(std::string(option) + " needs --out");
    // Checks only that a name is there: '=5' and an empty text are refused, while 'Gain=5' and the
    // bare 'TriggerSoftware' pass. The order of the command line is kept, which matters for
    // features that depend on one another.
    auto assignments = [&args](const std::string& option) {
        std::vector<std::string> features = args.values(option);
        for (const std::string& feature : features)
            if (feature.empty() || feature[0] == '=')
                throw UsageError(option + " needs NAME=VALUE or a command NAME, got '" +
                                 feature + "'");
        return features;
    };
    settings.features = assignments("--set");
    settings.streamFeatures = assignments("--stream-set");
    settings.softwareTrigger = args.has("--software-trigger");
    if (auto value = args.value("--timeout")) {
        char* end = nullptr;
        // strtod sets errno on a range error but does not clear it on success, so an old value
        // would otherwise be taken for a failure.
        errno = 0;
        settings.timeout = std::strtod(value->c_str(), &end);
        // The whole text must be used up: '5s' leaves end at the 's' and is refused. An empty text
        // needs its own test because end then already points at the terminator. strtod also
        // accepts 'inf' and 'nan', which isfinite turns away.
        if (value->empty() || *end != '\0' || errno == ERANGE || !std::isfinite(settings.timeout) ||
            settings.timeout < 0)
            throw UsageError("--timeout '" + *value +
                             "' is not a number of seconds (0 waits for ever)");
    }
    settings.load = args.value("--load");
    settings.save = args.value("--save");
    return settings;
}

// Refuses a folder that holds anything unless --overwrite: frame files of an
// earlier run would otherwise be mixed with this run's or replaced silently.
void prepareOutput(const Settings& settings)
{
    if (settings.outDir.empty())
        return;
    namespace fs = std::filesystem;
    // The overloads that take an error code do not throw, so a path that cannot be examined gets
    // through to create_directories, whose failure is reported as a ToolError.
    std::error_code error;
    if (fs::exists(settings.outDir, error) && !fs::is_directory(settings.outDir, error))
        throw UsageError("--out " + settings.outDir + " is a file, not a folder");
    if (fs::exists(settings.outDir, error) && !settings.overwrite &&
        !fs::is_empty(settings.outDir, error) && !error)
        throw UsageError("--out " + settings.outDir +
                         " is not empty: give an empty or new folder, or --overwrite");
    // Creates missing parents too and is no error for a folder that already exists, so new and
    // reused folders take the same path.
    fs::create_directories(settings.outDir, error);
    if (error)
        throw ToolError("cannot create " + settings.outDir + ": " + error.message());
}

std::string formatName(uint64_t pixelFormat)
{
    switch (pixelFormat) {
    case kMono8: return "Mono8";
    case kMono16: return "Mono16";
    case kRgb8: return "RGB8";
    case kBayerRG8: return "BayerRG8";
    case kBayerGR8: return "BayerGR8";
    case kBayerGB8: return "BayerGB8";
    case kBayerBG8: return "BayerBG8";
    // Formats without a name here are shown by number, so the summary and the warning about
    // unsaved frames can still tell them apart.
    default: return "pixel format " + hex(pixelFormat, 8);
    }
}

// Counters of the grab loop, changed only on the thread that runs it. The files written and
// dropped are counted by the writer instead.
struct Statistics {
    uint64_t frames = 0;
    uint64_t bytes = 0;
    uint64_t timeouts = 0;
    // Frame IDs skipped between two arrivals, not the number of places where a skip occurred.
    uint64_t gaps = 0;
    uint64_t incomplete = 0;
    uint64_t notWritten = 0; // formats that cannot be saved, incomplete frames
    // Empty until the first frame, so that a camera whose IDs start at any number does not begin
    // with a gap.
    std::optional<uint64_t> lastFrameId;
    size_t width = 0;
    size_t height = 0;
    uint64_t pixelFormat = 0;
    // The rate is over the frames' own interval: from the first arrival to
    // the last, counting the frames after the first.
    std::chrono::steady_clock::time_point firstArrival;
    std::chrono::steady_clock::time_point lastArrival;
    // Leaves out the first frame's bytes, as they arrived before the measured interval began.
    uint64_t bytesAfterFirst = 0;

    // Called once for each delivered buffer, incomplete ones included. The test for the first
    // frame relies on frames not yet being raised.
    void arrived(size_t filled)
    {
        const auto now = std::chrono::steady_clock::now();
        if (frames == 0)
            firstArrival = now;
        else
            bytesAfterFirst += filled;
        lastArrival = now;
        ++frames;
        bytes += filled;
    }
    double interval() const
    {
        // Gives 0 before any frame, since both time points then still hold the clock's epoch, and
        // 0 after a single frame.
        return std::chrono::duration<double>(lastArrival - firstArrival).count();
    }
};

// The rate needs two frames: one frame has no interval of its own, so the
// line then gives none rather than a made-up one.
std::string statusText(const Statistics& stats, double elapsed)
{
    // With 11 frames of 1000000 bytes and 2 s from first to last, 10 frames and 10000000 bytes are
    // divided by 2, which gives 5.0 fps and 5.0 MB/s. The elapsed time is only printed and plays
    // no part in the rate.
    const double interval = stats.interval();
    // Stays empty when there are no frames, so the line goes straight on to the timeouts.
    char rate[96] = "";
    if (stats.frames >= 2 && interval > 0)
        std::snprintf(rate, sizeof rate, "%.1f fps, %.1f MB/s, ",
                      static_cast<double>(stats.frames - 1) / interval,
                      static_cast<double>(stats.bytesAfterFirst) / interval / 1e6);
    else if (stats.frames >= 2)
        std::snprintf(rate, sizeof rate, "no rate (all at one instant), ");
    else if (stats.frames == 1)
        std::snprintf(rate, sizeof rate, "no rate from one frame, ");
    char text[256];
    std::snprintf(text, sizeof text,
                  "%llu %s in %.2f s: %s%llu timeouts, %llu frame-ID gaps, %llu incomplete",
                  static_cast<unsigned long long>(stats.frames),
                  stats.frames == 1 ? "frame" : "frames", elapsed, rate,
                  static_cast<unsigned long long>(stats.timeouts),
                  static_cast<unsigned long long>(stats.gaps),
                  static_cast<unsigned long long>(stats.incomplete));
    return text;
}

// Whether the camera still answers a register read (its first bootstrap
// register); the producer's text when it does not.
std::optional<GenTLError> cameraSilence(const Producer& producer, PORT_HANDLE remote)
{
    // Four bytes from address 0 are enough: only the return code counts and the content is
    // dropped.
    unsigned char word[4];
    size_t size = sizeof word;
    const GC_ERROR code = producer.GCReadPort(remote, 0, word, &size);
    if (code == GC_ERR_SUCCESS)
        return std::nullopt;
    // check turns the code into an exception carrying the producer's own message. It is caught and
    // handed back as a value, so the loop can end with a reason and still print its summary.
    try {
        producer.check(code, "GCReadPort");
    } catch (const GenTLError& error) {
        return error;
    }
    return std::nullopt;
}

// The camera's node map for the settings and the acquisition commands.
// Without settings a build or description without one only loses the
// AcquisitionStart/Stop and TLParamsLocked steps, as before.
std::unique_ptr<NodeMap> openNodeMap(const Producer& producer, PORT_HANDLE remote,
                                     const Settings& settings)
{
    // True when an option cannot be honoured without the node map. In that case its absence is an
    // error; the caller therefore uses the pointer without a null test for these options.
    const bool needed = !settings.features.empty() || settings.load || settings.save ||
                        settings.softwareTrigger;
    if (!NodeMap::available()) {
        if (needed)
            throw FeatureUnavailable();
        return nullptr;
    }
    try {
        return std::make_unique<NodeMap>(producer, remote);
    } catch (const ToolError& error) {
        // Rethrows the original exception with its type, so an error class derived from ToolError
        // reaches the caller unchanged.
        if (needed)
            throw;
        std::fprintf(stderr, "gentl-grab: no camera node map (%s); features stay as they are\n",
                     error.what());
        return nullptr;
    }
}

// The stream's node map for --stream-set and the frame counters. Without
// stream settings a build or producer without one only loses the counters
// in the summary.
std::unique_ptr<NodeMap> openStreamNodeMap(const Producer& producer, DS_HANDLE stream,
                                           const Settings& settings)
{
    // As for the camera, a missing map is an error only if settings were asked for. Otherwise the
    // null pointer is passed on to streamCounters at the end.
    const bool needed = !settings.streamFeatures.empty();
    if (!NodeMap::available()) {
        if (needed)
            throw FeatureUnavailable();
        return nullptr;
    }
    try {
        return std::make_unique<NodeMap>(producer, stream);
    } catch (const ToolError& error) {
        // The message is rebuilt to name the option, since the bare cause would not tell which of
        // the two node maps failed.
        if (needed)
            throw ToolError(std::string("--stream-set needs the stream's node map: ") +
                            error.what());
        return nullptr;
    }
}

// A feature's value where the node map has it and it reads.
std::optional<std::string> readFeature(const NodeMap* nodes, const std::string& name)
{
    // A null map, an unknown name and a failed read all give the same empty result, so callers can
    // query optional features without handling errors.
    if (nodes == nullptr || !nodes->has(name))
        return std::nullopt;
    try {
        return nodes->get(name);
    } catch (const ToolError&) {
        return std::nullopt;
    }
}

// A start trigger that holds frames back until it fires.
struct StartTrigger {
    std::string selector; // empty for a camera without TriggerSelector
    std::string source;
};

// TriggerMode On for the FrameStart, FrameBurstStart or AcquisitionStart
// selector (or for the one trigger of a camera without a selector). The
// selector is put back as it was.
std::optional<StartTrigger> startTrigger(NodeMap* nodes)
{
    // Needs a map that can be written, as a selector decides which trigger TriggerMode speaks of.
    // A camera without TriggerMode counts as free running.
    if (nodes == nullptr || !nodes->has("TriggerMode"))
        return std::nullopt;
    // A value that cannot be read is an empty optional, which never equals "On", so an unreadable
    // mode counts as off.
    auto on = [&] { return readFeature(nodes, "TriggerMode") == "On"; };
    auto source = [&] { return readFeature(nodes, "TriggerSource").value_or("unknown"); };
    if (!nodes->has("TriggerSelector"))
        return on() ? std::optional<StartTrigger>(StartTrigger{"", source()}) : std::nullopt;
    const std::optional<std::string> original = readFeature(nodes, "TriggerSelector");
    // Follows what the selector holds at the moment, to avoid writing a value it already has. If
    // the selector could not be read, this starts empty and the first entry is written in any
    // case.
    std::optional<std::string> current = original;
    std::optional<StartTrigger> found;
    for (const char* selector : {"FrameStart", "FrameBurstStart", "AcquisitionStart"}) {
        try {
            if (current != selector) {
                nodes->set("TriggerSelector", selector);
                current = selector;
            }
        } catch (const ToolError&) {
            continue; // no such selector on this camera
        }
        // The first selector found on wins. The source is read while that selector is still set,
        // because the value belongs to the selected trigger.
        if (on()) {
            found = StartTrigger{selector, source()};
            break;
        }
    }
    // Runs after a hit as well as after a full search. If the camera stood on FrameStart and the
    // hit was FrameBurstStart, FrameStart is written again. A failure is ignored, as the answer is
    // already known and the search serves only a message.
    try {
        if (original && current != original)
            nodes->set("TriggerSelector", *original);
    } catch (const ToolError&) {
    }
    return found;
}

std::string triggerText(const StartTrigger& trigger)
{
    // Gives for example 'TriggerMode On for TriggerSelector FrameStart, TriggerSource Line1'; the
    // middle part is left out when there is no selector.
    return "TriggerMode On" +
           (trigger.selector.empty() ? std::string()
                                     : " for TriggerSelector " + trigger.selector) +
           ", TriggerSource " + trigger.source;
}

std::string secondsText(double seconds)
{
    char text[32];
    // The %g format drops trailing zeros: 10 becomes '10 s' and 0.5 becomes '0.5 s'.
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// What the camera says of the modes that decide whether frames come.
std::string acquisitionModes(const NodeMap* nodes, const std::optional<StartTrigger>& trigger)
{
    // A trigger found before the start is preferred, since the plain TriggerMode read below speaks
    // only of the selector now set. With no node map or no readable feature the result is empty
    // and the caller adds nothing to its message.
    std::vector<std::string> parts;
    if (trigger) {
        parts.push_back(triggerText(*trigger));
    } else {
        for (const char* name : {"TriggerMode", "TriggerSource"})
            if (auto value = readFeature(nodes, name))
                parts.push_back(std::string(name) + " " + *value);
    }
    if (auto value = readFeature(nodes, "AcquisitionMode"))
        parts.push_back("AcquisitionMode " + *value);
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

// Returns the exit code for a run that reached its summary; setup errors leave as exceptions.
// Locals are destroyed in reverse order, so when an exception ends the run early the acquisition
// goes before the stream, the stream before the device and the device before the producer.
int runGrab(const ProducerLoader& load, const ParsedArgs& args)
{
    // The arguments and the output folder are checked before the producer is loaded, so a usage
    // error never disturbs a camera.
    const Settings settings = parseSettings(args);
    prepareOutput(settings);

    SignalWatcher signals;
    Producer producer = load();
    Topology topology(producer);
    const DeviceEntry& entry =
        settings.device ? topology.select(*settings.device) : topology.first();
    // Control access is requested because the settings, the parameter lock and the acquisition
    // commands all write to the camera.
    const std::unique_ptr<OpenDevice> opened =
        openDevice(producer, topology, entry, DEVICE_ACCESS_CONTROL);
    OpenDevice& device = *opened;
    const PORT_HANDLE remote = device.remotePort();
    std::unique_ptr<NodeMap> nodes = openNodeMap(producer, remote, settings);
    // The file comes first and the single settings after it, so --set can override a loaded value.
    // Saving follows both and therefore records the result. The pointer is not null here, as
    // openNodeMap throws when one of these options has no map.
    if (settings.load) {
        const size_t count = nodes->load(*settings.load).size();
        std::fprintf(stderr, "gentl-grab: loaded %zu features from %s\n", count,
                     settings.load->c_str());
    }
    for (const std::string& feature : settings.features)
        nodes->apply(feature);
    // Tested before streaming begins; otherwise the missing feature would only show when the loop
    // first executes it.
    if (settings.softwareTrigger && !nodes->has("TriggerSoftware"))
        throw FeatureError("--software-trigger needs a TriggerSoftware command feature");
    if (settings.save) {
        const size_t count = nodes->save(*settings.save);
        std::fprintf(stderr, "gentl-grab: saved %zu features to %s\n", count,
                     settings.save->c_str());
    }

    Stream stream(producer, device.handle());
    std::unique_ptr<NodeMap> streamNodes = openStreamNodeMap(producer, stream.handle(), settings);
    for (const std::string& feature : settings.streamFeatures) {
        try {
            streamNodes->apply(feature);
        } catch (const FeatureError& error) {
            // Adds the assignment that failed, as several may have been given. Settings before it
            // have already been applied to the stream.
            throw FeatureError("--stream-set " + feature + ": " + error.what());
        }
    }
    // Read after the settings: they may change it.
    auto payloadSize = stream.info<size_t>(STREAM_INFO_PAYLOAD_SIZE);
    const auto defines = stream.info<bool8_t>(STREAM_INFO_DEFINES_PAYLOADSIZE);
    // Only a clear 'false' from the stream hands the decision to the camera's PayloadSize. If the
    // stream does not answer the question, its own size is kept.
    if (defines && !*defines && nodes != nullptr) {
        if (const auto feature = nodes->integer("PayloadSize"); feature && *feature > 0)
            payloadSize = static_cast<size_t>(*feature);
    }
    // A size of 0 is refused like a missing one, since buffers of that size could hold no frame.
    // The text tells whether the stream, the camera's feature or the absent node map is the cause.
    if (!payloadSize || *payloadSize == 0)
        throw ToolError(!defines || *defines
                            ? "DSGetInfo(STREAM_INFO_PAYLOAD_SIZE) gives no payload size"
                        : nodes != nullptr
                            ? "the stream leaves the payload size to the camera's PayloadSize "
                              "feature, which gives none"
                            : "the stream leaves the payload size to the camera's PayloadSize "
                              "feature, and this tool has no node map to read it");
    // The stream's minimum can raise the number but never lower it: with the default of 4 and a
    // minimum of 8 the run uses 8, and a request for 16 stays 16.
    size_t buffers = settings.buffers;
    if (const auto minimum = stream.info<size_t>(STREAM_INFO_BUF_ANNOUNCE_MIN);
        minimum && *minimum > buffers) {
        std::fprintf(stderr, "gentl-grab: using %zu buffers, the stream's minimum\n", *minimum);
        buffers = *minimum;
    }
    size_t alignment = stream.info<size_t>(STREAM_INFO_BUF_ALIGNMENT).value_or(1);
    // Doubles from the size of a pointer until the stream's alignment is reached. With 8-byte
    // pointers, 1 becomes 8, 48 becomes 64 and 4096 stays as it is; the doubling stops at 1 MiB at
    // the latest.
    size_t powerOfTwo = sizeof(void*);
    while (powerOfTwo < alignment && powerOfTwo < (size_t(1) << 20))
        powerOfTwo *= 2;
    alignment = powerOfTwo;

    // Frames that come only on a trigger would otherwise be waited for
    // silently; on a real camera the setting outlives the run.
    std::optional<StartTrigger> trigger;
    // Skipped with --software-trigger, where the loop fires the trigger itself. This must come
    // before the parameter lock, because the search may write TriggerSelector.
    if (!settings.softwareTrigger) {
        trigger = startTrigger(nodes.get());
        if (trigger)
            std::fprintf(stderr,
                         "gentl-grab: %s: frames come only on a trigger; waiting %s for one "
                         "(--timeout)\n",
                         triggerText(*trigger).c_str(),
                         settings.timeout > 0 ? ("at most " + secondsText(settings.timeout)).c_str()
                                              : "for ever");
    }

    // Stays empty without --out, and the later code asks this object rather than the option
    // whether files are wanted.
    std::optional<FrameWriter> writer;
    if (!settings.outDir.empty())
        writer.emplace(settings.outDir, kWriterFrames, kWriterBytes);

    // Buffers are queued and both events registered before the start, so the first frame has
    // somewhere to go and no early report is missed. The parameters are locked next, then the
    // stream starts, and only then the camera is told to send; the other way round, its first
    // frames could find no receiver.
    Acquisition acquisition(producer, stream.handle(), signals);
    acquisition.announce(buffers, *payloadSize, settings.announce, alignment);
    const EVENT_HANDLE event = acquisition.registerNewBufferEvent();
    acquisition.registerErrorEvent();
    ParameterLock parameterLock(nodes.get());
    parameterLock.lock();
    acquisition.start();
    // Kept because the wind-down sends AcquisitionStop only if AcquisitionStart was sent. Without
    // the feature only the stream is started.
    const bool startCommand = nodes != nullptr && nodes->has("AcquisitionStart");
    if (startCommand)
        nodes->execute("AcquisitionStart");

    const BufferReader reader(producer, stream.handle());
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    using Clock = std::chrono::steady_clock;
    // The clock for --seconds starts after the camera was told to send, so slow opening and
    // configuring do not use up the time.
    const auto start = Clock::now();
    auto lastProgress = start;
    const auto progressPeriod =
        terminal ? std::chrono::milliseconds(250) : std::chrono::milliseconds(5000);
    bool progressShown = false;
    auto elapsedSeconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    Statistics stats;
    bool warnedFormat = false;
    std::string failure; // why the run ends with exit code 1
    bool lost = false;   // the camera does not answer: no more commands to it
    // Two clocks, because a probe restarts this one but must not postpone --timeout, which looks
    // at lastFrame alone. With the default of 10 s, a silent camera that still answers is probed
    // after about 3, 6 and 9 s and the grab ends at 10 s.
    auto lastFrameOrProbe = start;
    auto lastFrame = start;

    // The count includes incomplete frames and those not written to disk, as it is compared with
    // the frames that arrived.
    while (!signals.stopRequested() && (settings.count == 0 || stats.frames < settings.count)) {
        if (auto reported = acquisition.pendingError()) {
            // Only a lost camera ends the grab; frames may still come after
            // other reports, and --timeout ends a grab they no longer reach.
            if (reported->cameraLost) {
                lost = true;
                failure = reported->text;
                break;
            }
            // The progress line on a terminal has no line end of its own, so a message first moves
            // to a new line. The other messages of this loop and the final summary do the same.
            std::fprintf(stderr, "%sgentl-grab: warning: %s\n", progressShown && terminal ? "\n" : "",
                         reported->text.c_str());
        }
        if (writer) {
            // Asked on each round so that a full disk, for instance, ends the grab soon instead of
            // after all frames were taken.
            if (auto error = writer->failure()) {
                failure = *error;
                break;
            }
        }
        // A wait lasts at most one second, so errors, signals, limits and the progress display get
        // their turn even when no frame comes. The limits below can only shorten it.
        uint64_t timeout = 1000;
        if (settings.timeout > 0) {
            const double silent = std::chrono::duration<double>(Clock::now() - lastFrame).count();
            if (silent >= settings.timeout) {
                failure = "no frame for " + secondsText(settings.timeout) + " (--timeout)";
                const std::string modes = acquisitionModes(nodes.get(), trigger);
                if (!modes.empty())
                    failure += "; the camera has " + modes;
                break;
            }
            // Waits no longer than the silence still allowed: after 9.5 s of 10 s, 0.5 s remain
            // and the wait is 501 ms. The extra millisecond makes up for the fraction lost in the
            // cast, which would otherwise cause short waits just before the limit.
            timeout = std::min<uint64_t>(
                timeout, static_cast<uint64_t>((settings.timeout - silent) * 1000) + 1);
        }
        if (settings.seconds > 0) {
            // Limits the wait in the same way: 0.25 s left gives 251 ms. Running out of time is a
            // normal end, so failure stays empty.
            const double remaining = settings.seconds - elapsedSeconds();
            if (remaining <= 0)
                break;
            timeout = std::min<uint64_t>(timeout, static_cast<uint64_t>(remaining * 1000) + 1);
        }
        // Fired once for each wait, also after one that timed out, so a trigger that brought no
        // frame does not stall the run.
        if (settings.softwareTrigger)
            nodes->execute("TriggerSoftware");
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        const GC_ERROR code = producer.EventGetData(event, &data, &size, timeout);
        if (code == GC_ERR_TIMEOUT) {
            // A timeout cut short by --seconds is the end, not a missed frame.
            if (settings.seconds == 0 || elapsedSeconds() < settings.seconds)
                ++stats.timeouts;
            const double silent =
                std::chrono::duration<double>(Clock::now() - lastFrameOrProbe).count();
            if (silent >= kProbeAfterSeconds) {
                // Restarted even when the camera answers, so the register is read about every 3 s
                // during a long silence and not on each timeout.
                lastFrameOrProbe = Clock::now();
                if (auto silence = cameraSilence(producer, remote)) {
                    lost = true;
                    failure = cameraLost(static_cast<int>(silent), silence->code(),
                                         silence->reason());
                    break;
                }
            }
        } else if (code == GC_ERR_ABORT && signals.stopRequested()) {
            // An aborted wait is the normal way out once a stop was requested. Without such a
            // request it falls to the check below and counts as an error.
            break;
        } else {
            producer.check(code, "EventGetData");
            lastFrameOrProbe = Clock::now();
            lastFrame = lastFrameOrProbe;
            // From here until DSQueueBuffer the buffer belongs to the tool and the producer cannot
            // fill it, so base stays valid for that long.
            const BUFFER_HANDLE buffer = data.BufferHandle;
            const auto base = reader.get<void*>(buffer, BUFFER_INFO_BASE, INFO_DATATYPE_PTR,
                                                "BUFFER_INFO_BASE");
            const auto filled = reader.get<size_t>(buffer, BUFFER_INFO_SIZE_FILLED,
                                                   INFO_DATATYPE_SIZET, "BUFFER_INFO_SIZE_FILLED");
            const auto frameId = reader.get<uint64_t>(buffer, BUFFER_INFO_FRAMEID,
                                                      INFO_DATATYPE_UINT64, "BUFFER_INFO_FRAMEID");
            const auto width = reader.get<size_t>(buffer, BUFFER_INFO_WIDTH, INFO_DATATYPE_SIZET,
                                                  "BUFFER_INFO_WIDTH");
            const auto height = reader.get<size_t>(buffer, BUFFER_INFO_HEIGHT,
                                                   INFO_DATATYPE_SIZET, "BUFFER_INFO_HEIGHT");
            const auto format = reader.get<uint64_t>(
                buffer, BUFFER_INFO_PIXELFORMAT, INFO_DATATYPE_UINT64, "BUFFER_INFO_PIXELFORMAT");
            // These two items are optional: a producer that does not tell is taken to deliver
            // complete frames that are not big endian.
            const bool incomplete =
                reader.optional<bool8_t>(buffer, BUFFER_INFO_IS_INCOMPLETE).value_or(false);
            const bool bigEndian =
                reader.optional<int32_t>(buffer, BUFFER_INFO_PIXEL_ENDIANNESS).value_or(0) ==
                PIXELENDIANNESS_BIG;

            // Has to come before the test for --every below, which expects the current frame to be
            // counted already.
            stats.arrived(filled);
            if (incomplete)
                ++stats.incomplete;
            // After ID 7, ID 10 adds 2 for the missing 8 and 9. An ID that repeats or goes back,
            // as after a counter restart, adds nothing, which also keeps the unsigned subtraction
            // from wrapping.
            if (stats.lastFrameId && frameId > *stats.lastFrameId + 1)
                stats.gaps += frameId - *stats.lastFrameId - 1;
            stats.lastFrameId = frameId;
            stats.width = width;
            stats.height = height;
            stats.pixelFormat = format;

            // The count starts at 0 for the first frame: with --every 3, the frames 1, 4 and 7 are
            // chosen. Arrival decides, not the frame ID, so lost frames do not shift the choice.
            if (writer && (stats.frames - 1) % settings.every == 0) {
                // Such frames count as not written, apart from those the writer drops for a full
                // queue. An unsupported format is reported once, as it would likely repeat with
                // each frame.
                if (!canSave(format) || incomplete) {
                    ++stats.notWritten;
                    if (!canSave(format) && !warnedFormat) {
                        std::fprintf(stderr, "%sgentl-grab: %s frames cannot be saved\n",
                                     progressShown && terminal ? "\n" : "",
                                     formatName(format).c_str());
                        warnedFormat = true;
                    }
                } else {
                    Frame frame;
                    frame.width = width;
                    frame.height = height;
                    frame.pixelFormat = format;
                    frame.bigEndian = bigEndian;
                    // Points straight into the producer's buffer, so the pixels can be read here
                    // only until that buffer is queued again below.
                    frame.data = static_cast<const unsigned char*>(base);
                    frame.size = filled;
                    frame.raw = settings.raw;
                    char name[64];
                    // Pads the ID to six digits so that names sort in order: 42 gives
                    // 'frame-000042'. Larger IDs simply get longer, and even 20 digits fit the
                    // array.
                    std::snprintf(name, sizeof name, "frame-%06llu",
                                  static_cast<unsigned long long>(frameId));
                    writer->offer(frame, name);
                }
            }
            // Gives the buffer back once everything has been read from it and the frame was
            // offered. Each path for a received frame must come through here, or the stream would
            // slowly run out of buffers.
            producer.check(producer.DSQueueBuffer(stream.handle(), buffer), "DSQueueBuffer");
        }

        // Reached after timeouts as well, so the display goes on while no frames come.
        if (Clock::now() - lastProgress >= progressPeriod) {
            lastProgress = Clock::now();
            if (terminal)
                std::printf("\r%s ", statusText(stats, elapsedSeconds()).c_str());
            else
                std::printf("%s\n", statusText(stats, elapsedSeconds()).c_str());
            // Needed on a terminal, where a line without a line end would stay in the output
            // buffer, and useful in a pipe, where the text would otherwise arrive much later.
            std::fflush(stdout);
            progressShown = true;
        }
    }
    // Taken before the wind-down and the writing of queued files, so neither adds to the time
    // shown or helps --seconds to count as reached.
    const double elapsed = elapsedSeconds();
    // Whether the run had what it asked for before a signal ended it.
    const bool complete = settings.count > 0    ? stats.frames >= settings.count
                          : settings.seconds > 0 ? elapsed >= settings.seconds
                                                 : false;

    // A lost camera fails the wind-down too; its cause is the one reported.
    std::optional<StreamCounters> counters;
    // The camera stops sending before the stream is stopped, and both before anything is closed. A
    // lost camera gets no further command, while the stream and the handles on the host side are
    // still wound down.
    try {
        if (startCommand && !lost)
            nodes->execute("AcquisitionStop");
        acquisition.stop();
        // Read after the stop, when they no longer change.
        counters = streamCounters(streamNodes.get());
        if (lost)
            parameterLock.abandon();
        // Must be done before nodes.reset(), since the lock was given the bare pointer to that
        // node map.
        parameterLock.release();
        // Both node maps go before the stream and the device are closed, as they work through the
        // ports of those two.
        nodes.reset();
        streamNodes.reset();
        stream.close();
        device.close();
        topology.close();
        producer.close();
    } catch (const std::exception& error) {
        // An error here is passed on only if the grab had gone well until then. Otherwise it is
        // dropped and the run continues to its summary and the first cause.
        if (failure.empty())
            throw;
    }
    if (writer) {
        // The files still queued are written before the tool ends; a signal
        // meanwhile gives up the rest. The last frame's own file, usually
        // still being written, is not worth a line.
        if (const size_t held = writer->held(); held > 1)
            std::fprintf(stderr, "%sgentl-grab: writing %zu more %s to %s\n",
                         progressShown && terminal ? "\n" : "", held,
                         held == 1 ? "frame" : "frames", settings.outDir.c_str());
        // Waits for the writer but asks the signal state meanwhile. It runs after the camera was
        // closed, so slow writing does not keep the device occupied.
        writer->finish([&signals] { return signals.stopRequested(); });
        // The last files can fail too, after the loop stopped asking. An earlier reason is kept.
        if (auto error = writer->failure(); error && failure.empty())
            failure = *error;
    }
    // Read only now, so that a signal during the writing of the last files is also shown as an
    // interruption.
    const bool interrupted = signals.stopRequested();

    std::string summary = statusText(stats, elapsed);
    if (counters)
        summary += "; stream: " + std::to_string(counters->lost) + " lost, " +
                   std::to_string(counters->incomplete) + " incomplete";
    // Size and format are those of the last frame; without a frame there is nothing to show.
    if (stats.frames > 0)
        summary += "; " + std::to_string(stats.width) + "x" + std::to_string(stats.height) + " " +
                   formatName(stats.pixelFormat);
    if (writer) {
        summary += "; " + std::to_string(writer->written()) + (writesPng() ? " PNG" : " PGM/PPM") +
                   " files in " + settings.outDir;
        if (stats.notWritten > 0)
            summary += " (" + std::to_string(stats.notWritten) + " not written)";
        summary += "; writer: " + std::to_string(writer->dropped()) + " dropped";
    }
    std::printf("%s%s%s\n", progressShown && terminal ? "\n" : "",
                interrupted ? "interrupted: " : "", summary.c_str());
    std::fflush(stdout);
    // Zero frames is a failure even for --seconds, where the loop ended normally. After a signal
    // it is not, and the exit code of the signal applies.
    if (failure.empty() && stats.frames == 0 && !interrupted)
        failure = "no frame arrived";
    // A failure outranks a signal: if both occurred, the exit code is 1.
    if (!failure.empty()) {
        std::fprintf(stderr, "gentl-grab: %s\n", failure.c_str());
        return 1;
    }
    // With -n 100, a signal that comes after the 100th frame, while files are still written, gives
    // 0, because the frames asked for had arrived. After 60 frames it gives the signal's code, and
    // so does a signal in a run without a limit.
    return interrupted && !complete ? signals.exitCode() : 0;
}

} // namespace

const Command& grabCommand()
{
    // Built once, on the first call, and shared by later ones. The flag beside each name tells
    // whether the option takes a value, and the letter is its short form. The names must match
    // those parseSettings asks for, where -n and -o are looked up by their long names.
    static const Command command{"grab", "stream frames, show the rate, save images", kUsage,
                                 {{"--count", true, 'n'},
                                  {"--seconds", true},
                                  {"--set", true},
                                  {"--stream-set", true},
                                  {"--load", true},
                                  {"--save", true},
                                  {"--buffers", true},
                                  {"--announce", false},
                                  {"--out", true, 'o'},
                                  {"--overwrite", false},
                                  {"--every", true},
                                  {"--raw", false},
                                  {"--software-trigger", false},
                                  {"--timeout", true}},
                                 runGrab};
    return command;
}

} // namespace grab
