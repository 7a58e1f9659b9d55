// qz-benchmarks: what the producer adds on the frame path, measured against
// baselines taken in the same run (the camera library called directly, a relay
// thread that hands frames on through semaphores, a bare semaphore hand-off),
// and what stopping and announcing cost. Prints one table and writes the same
// figures and this run's goals as JSON (scripts/bench-report.py merges runs).
#include <sched.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>

#include "Api.h"
#include "Measurements.h"

using namespace qzbench;

namespace {

// The names that --only accepts. They must match the names in the step table of main(): a name
// found only here would pass the check and run nothing.
const char* const kNames[] = {"throughput", "paced", "latency", "calls", "idle", "scale", "stop", "announce", "cpus"};

// Goes to stdout when help was asked for and to stderr after an unknown option.
void usage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: qz-benchmarks [--quick] [--json PATH] [--only LIST] [--reps N] [--cpus N]\n"
                 "                     [--timer-slack NS] [--bin-dir DIR] [--commit TEXT]\n"
                 "  --quick          shorter runs (about half a minute instead of about five)\n"
                 "  --json PATH      where the JSON goes (default: benchmark-results.json in the\n"
                 "                   folder above the bin folder, i.e. the build folder)\n"
                 "  --only LIST      comma-separated subset of: throughput,paced,latency,calls,idle,scale,\n"
                 "                   stop,announce,cpus\n"
                 "  --reps N         repetitions of the throughput and call-cost runs\n"
                 "  --cpus N         run on the first N CPUs of the current affinity only\n"
                 "  --timer-slack NS timer slack of the latency run, inherited by the threads it\n"
                 "                   starts (default 1 ns, so that the camera's paced wake-ups are\n"
                 "                   on time; 0 keeps the process's own, normally 50 us)\n"
                 "  --bin-dir DIR    folder with QzProducerGEV.cti and libQzCameraControl.so\n"
                 "                   (default: the folder of this program)\n"
                 "  --commit TEXT    the source commit, recorded in the JSON\n");
}

// For /opt/build/bin/qz-benchmarks this gives /opt/build/bin, whatever folder the program was
// started from. It falls back to the current folder when the link cannot be read.
std::string directoryOfExecutable()
{
    char path[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    // readlink adds no terminating zero, so the length comes from its result.
    std::string text(path, static_cast<std::size_t>(n));
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

// Resolves a path while the starting folder is still current, because main() changes to the bin
// folder before it writes the JSON. Started in /tmp, "out.json" becomes "/tmp/out.json". The path
// is returned unchanged if the current folder cannot be determined.
std::string absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX] = {};
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

std::string cpuModel()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            // Skips the colon and the space after it. The first processor's entry stands for the
            // machine; where /proc/cpuinfo has no such line, the result is "unknown".
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown";
}

// Picks from the CPUs the process may already use, so a limit set from outside still holds: with
// CPUs 2, 3, 6 and 7 allowed, a count of 3 leaves 2, 3 and 6. It fails, changing nothing, when
// fewer than `count` are available. Only the calling thread is restricted; threads started later
// inherit the mask.
bool restrictCpus(int count)
{
    cpu_set_t current;
    CPU_ZERO(&current);
    if (sched_getaffinity(0, sizeof current, &current) != 0)
        return false;
    cpu_set_t wanted;
    CPU_ZERO(&wanted);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &current)) {
            CPU_SET(cpu, &wanted);
            ++taken;
        }
    }
    return taken == count && sched_setaffinity(0, sizeof wanted, &wanted) == 0;
}

// Taking the array by reference fixes its length at three, the 1, 5 and 15 minute averages.
Json loadJson(const double (&load)[3])
{
    return Json::array().push(load[0]).push(load[1]).push(load[2]);
}

// An empty list means that no --only was given, and selects everything.
bool selected(const Options& o, const char* name)
{
    if (o.only.empty())
        return true;
    for (const std::string& n : o.only) {
        if (n == name)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    std::string jsonPath;
    std::string binDir = directoryOfExecutable();
    // Zero means "not given" for both counts.
    int cpus = 0;
    int reps = 0;
    std::string commit = "unknown";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures the loop index by reference and advances it, so that the loop does not read the
        // value as the next option. A missing value ends the program at once.
        auto value = [&](const char* option) -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", option);
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--quick") {
            o.quick = true;
        } else if (arg == "--json") {
            jsonPath = absolute(value("--json"));
        } else if (arg == "--only") {
            const std::string list = value("--only");
            std::size_t start = 0;
            // The end of the list counts as a final comma. For "idle,stop" (9 characters) the
            // first comma is at 4, giving "idle" and start 5; the next search finds none and is
            // cut to 9, giving "stop" and start 10, which ends the loop. An empty list or a
            // trailing comma yields an empty name, which is rejected as unknown.
            while (start <= list.size()) {
                const std::size_t comma = std::min(list.find(',', start), list.size());
                const std::string name = list.substr(start, comma - start);
                bool known = false;
                for (const char* k : kNames)
                    known = known || name == k;
                if (!known) {
                    std::fprintf(stderr, "unknown measurement '%s'\n", name.c_str());
                    return 2;
                }
                o.only.push_back(name);
                start = comma + 1;
            }
        } else if (arg == "--reps") {
            reps = std::atoi(value("--reps").c_str());
        } else if (arg == "--cpus") {
            cpus = std::atoi(value("--cpus").c_str());
        } else if (arg == "--timer-slack") {
            o.latencyTimerSlackNs = std::atol(value("--timer-slack").c_str());
        } else if (arg == "--commit") {
            commit = value("--commit");
        } else if (arg == "--bin-dir") {
            binDir = absolute(value("--bin-dir"));
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }
    // Applied after all options are read, so that an explicit --reps wins over --quick in
    // whichever order they were given.
    if (o.quick) {
        o.repetitions = 2;
        o.loopSeconds = 0.1;
        o.pacedSeconds = 1;
        o.latencyFrames = 500;
        o.idleSeconds = 1;
        o.stopRepetitions = 4;
        o.stopAfterCommandRepetitions = 3;
        o.scaleRepetitions = 1;
        o.scaleSeconds = 0.2;
    }
    if (reps > 0)
        o.repetitions = reps;
    // Built from the bin folder and not from the current one, so the path still holds after the
    // chdir below.
    if (jsonPath.empty())
        jsonPath = binDir + "/../benchmark-results.json";

    // Must come before the libraries are loaded and threads start, because a thread takes its
    // affinity from its creator. It also precedes the affinity query below, so the report shows
    // the restricted count.
    if (cpus > 0 && !restrictCpus(cpus)) {
        std::fprintf(stderr, "cannot restrict the run to %d CPUs\n", cpus);
        return 2;
    }
    // The scale run needs eight cameras; the library reads this at first use.
    const char* configured = std::getenv("QZ_VIRTUAL_CAMERAS");
    // A larger count from the environment is kept. Text without a leading number reads as 0 and is
    // replaced.
    if (configured == nullptr || std::atoi(configured) < 8)
        setenv("QZ_VIRTUAL_CAMERAS", "8", 1);
    // The producer finds the camera library in the current folder.
    if (chdir(binDir.c_str()) != 0) {
        std::perror(binDir.c_str());
        return 2;
    }
    std::string error;
    // Comes after the environment and the current folder are set, as both affect what the
    // libraries find. Up to here an error exits with 2; from here on a failure exits with 1.
    if (!loadApi(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    Json results = Json::object();
    utsname host{};
    uname(&host);
    cpu_set_t affinity;
    CPU_ZERO(&affinity);
    sched_getaffinity(0, sizeof affinity, &affinity);
    char date[64] = {};
    const std::time_t now = std::time(nullptr);
    // gmtime gives UTC, which the literal Z in the format promises.
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    // A value of -1 in the output means that the load could not be read.
    double loadAtStart[3] = {-1, -1, -1};
    getloadavg(loadAtStart, 3);
    Json machine = Json::object()
                       .set("cpu", cpuModel())
                       .set("online_cpus", static_cast<int64_t>(sysconf(_SC_NPROCESSORS_ONLN)))
                       .set("usable_cpus", CPU_COUNT(&affinity))
                       .set("kernel", std::string(host.sysname) + " " + host.release)
                       .set("date", date)
                       .set("load_average_at_start", loadJson(loadAtStart));
    Json build = Json::object()
                     .set("commit", commit)
                     .set("build_type", QZB_BUILD_TYPE)
                     .set("compiler", QZB_COMPILER);
    // The slack of this thread in nanoseconds, returned as the result of prctl. The latency run's
    // own setting is recorded separately.
    const long slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    Json options = Json::object()
                       .set("quick", o.quick)
                       .set("repetitions", o.repetitions)
                       .set("loop_seconds", o.loopSeconds)
                       .set("paced_seconds", o.pacedSeconds)
                       .set("latency_frames", o.latencyFrames)
                       .set("idle_seconds", o.idleSeconds)
                       .set("stop_repetitions", o.stopRepetitions)
                       .set("stop_after_command_repetitions", o.stopAfterCommandRepetitions)
                       .set("scale_repetitions", o.scaleRepetitions)
                       .set("scale_seconds", o.scaleSeconds)
                       .set("timer_slack_ns", static_cast<int64_t>(slack))
                       .set("latency_timer_slack_ns", static_cast<int64_t>(o.latencyTimerSlackNs));
    results.set("benchmark", "qz-benchmarks").set("machine", machine).set("build", build).set("options", options);

    std::printf("qz-benchmarks: %s, %d of %ld CPUs usable, %s%s, timer slack %ld ns, load average %.2f\n",
                cpuModel().c_str(), CPU_COUNT(&affinity), sysconf(_SC_NPROCESSORS_ONLN), date,
                o.quick ? ", quick" : "", slack, loadAtStart[0]);
    // When stdout is a pipe or a file it is buffered; flushing puts this line out before the long
    // runs begin.
    std::fflush(stdout);

    Producer producer;
    if (!producer.open(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    Table table;
    std::vector<Goal> goals;
    // What the steps share. They add rows and goals while they run, and main() prints both after
    // the last step.
    Context context{producer, o, table, goals};
    struct Step {
        const char* name;
        Json (*run)(Context&);
    };
    // The order here is the order of the runs and of their keys in the JSON.
    const Step steps[] = {{"throughput", measureThroughput}, {"paced", measurePaced},
                          {"latency", measureLatency},       {"calls", measureCallCost},
                          {"idle", measureIdleAndStop},      {"scale", measureScale},
                          {"stop", measureStopAfterAcquisitionStop}, {"announce", measureAnnounce},
                          {"cpus", measureCpuCounts}};
    // A measurement reports failure by throwing. The whole run then ends without a table or JSON,
    // and the Producer's destructor closes the system on return.
    try {
        for (const Step& step : steps) {
            if (!selected(o, step.name))
                continue;
            // Progress goes to stderr, so that redirected stdout holds just the report.
            std::fprintf(stderr, "running %s ...\n", step.name);
            results.set(step.name, step.run(context));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    producer.close();

    double loadAtEnd[3] = {-1, -1, -1};
    getloadavg(loadAtEnd, 3);
    machine.set("load_average_at_end", loadJson(loadAtEnd));
    // `results` received the machine object by value earlier, so the load added since then is not
    // in it until the object is set again.
    results.set("machine", machine);

    table.section("Goals of this run (the report script takes the medians over runs)");
    Json goalList = Json::array();
    for (const Goal& g : goals) {
        // Only plain comparisons can be judged within one run. "<=" with target 5 shows "<= 5" and
        // a verdict; "ref<=" with 1.2 shows "<= 1.2 x reference" and no verdict, since the
        // reference is not known here; "report" leaves both cells empty.
        const bool checked = g.compare == "<=" || g.compare == ">=";
        const std::string target = checked ? g.compare + " " + format("%g", g.target)
                                   : g.compare == "ref<=" ? format("<= %g x reference", g.target)
                                                          : "";
        const std::string verdict = checked ? (g.met() ? "met" : "NOT met") : "";
        table.row({g.name, format("%.4g", g.value), target, verdict, g.detail});
        // Null for "met" means not judged, which differs from false, a missed goal. The value is
        // passed on as it is, while the table rounds it to four significant digits.
        goalList.push(Json::object()
                          .set("name", g.name)
                          .set("value", g.value)
                          .set("compare", g.compare)
                          .set("target", checked || g.compare == "ref<=" ? Json(g.target) : Json())
                          .set("met", checked ? Json(g.met()) : Json())
                          .set("detail", g.detail));
    }
    results.set("goals", goalList);
    // Printed before the file is written, so the figures are still shown if the JSON path turns
    // out to be unwritable.
    table.print(stdout);

    std::ofstream out(jsonPath);
    out << results.dump() << "\n";
    // A failed open makes the writes fail too, so this one check covers both.
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", jsonPath.c_str());
        return 1;
    }
    std::printf("\nJSON: %s\n", jsonPath.c_str());
    // Missed goals do not change the exit status; they show only in the table and the JSON.
    return 0;
}
