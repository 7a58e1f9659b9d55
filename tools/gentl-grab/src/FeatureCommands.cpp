// features, get and set: a module's camera features by name through its
// node map.
#include "Commands.h"
#include "DataStream.h"
#include "DeviceOpen.h"
#include "NodeMap.h"
#include "Topology.h"

#include <cstdio>
#include <memory>

namespace grab {

namespace {

// The --module option of every feature command, for its help text.
#define GRAB_MODULE_HELP                                                                           \
    "  --module MODULE  the node map of that GenTL module: remote (the camera,\n"                \
    "                   default), device, interface, system or stream\n"

// GRAB_MODULE_HELP is a string literal, so the compiler joins it to the text before it; that is
// why no comma or operator stands between them.
const char* const kFeaturesUsage =
    "Usage: gentl-grab [--cti PATH] features DEVICE [--all] [--module MODULE]\n"
    "\n"
    "Shows the feature tree of DEVICE's camera by category: each feature's\n"
    "value, unit, access mode (RO, RW, WO, NA), the range of a number where the\n"
    "description gives one ('range 1..4096', ', step 4' for an increment) and,\n"
    "for enumerations, the entries available now.\n"
    "\n"
    "  --all            every feature, not only those of Beginner visibility\n"
    GRAB_MODULE_HELP;

// The exit code promised here comes from the `refused` count in runFeatureCommand().
const char* const kGetUsage =
    "Usage: gentl-grab [--cti PATH] get DEVICE NAME... [--module MODULE]\n"
    "\n"
    "Prints 'NAME = VALUE' for each feature: integers and floats as numbers,\n"
    "booleans as true/false, enumerations by entry name. A feature that is\n"
    "unknown or does not read is told on standard error and the others are\n"
    "still read; the exit code is then 1.\n"
    "\n"
    GRAB_MODULE_HELP;

// The order told here, --load first, then the assignments, then --save, is the order of the Set
// case in runFeatureCommand(); change both together.
const char* const kSetUsage =
    "Usage: gentl-grab [--cti PATH] set DEVICE [NAME=VALUE | COMMAND]...\n"
    "                  [--load FILE] [--save FILE] [--module MODULE]\n"
    "\n"
    "Sets features in the order given and prints each value read back; a\n"
    "command feature given alone (TriggerSoftware) is executed, any other\n"
    "feature given alone is a usage error (exit code 2). Values out of\n"
    "range, unknown entries and features that are not writable are refused,\n"
    "naming the range, the entries or the access mode.\n"
    "\n"
    "  --load FILE      first apply a GenApi persistence file\n"
    "  --save FILE      last write the Streamable features to FILE in the GenApi\n"
    "                   persistence format\n"
    GRAB_MODULE_HELP
    "\n"
    "The virtual cameras and the stream keep their settings only in the\n"
    "process that set them: use 'grab --set', 'grab --load' or\n"
    "'grab --stream-set' to grab with settings.\n";

// The port whose node map a command uses, and what it had to open.
class ModulePort {
public:
    // Opens no more than the module needs. The system and interface ports come from the topology
    // and leave both pointers empty, and `mode` then has no effect. The other three need the
    // device open, and the stream also needs a Stream on top of it. The last branch takes any
    // remaining name as stream, so `module` must have passed moduleOf() first.
    ModulePort(const Producer& producer, const Topology& topology, const DeviceEntry& entry,
               const std::string& module, DEVICE_ACCESS_FLAGS mode)
    {
        if (module == "system") {
            port_ = topology.system();
            return;
        }
        if (module == "interface") {
            port_ = topology.interfaceOf(entry);
            return;
        }
        device_ = openDevice(producer, topology, entry, mode);
        if (module == "remote") {
            port_ = device_->remotePort();
        } else if (module == "device") {
            port_ = device_->handle();
        } else {
            stream_ = std::make_unique<Stream>(producer, device_->handle());
            port_ = stream_->handle();
        }
    }
    PORT_HANDLE port() const { return port_; }
    // The stream goes first because it was opened on the device's handle. Either pointer may be
    // empty, depending on the module.
    void close()
    {
        if (stream_)
            stream_->close();
        if (device_)
            device_->close();
    }

private:
    // Declared before stream_, so that when an exception skips close() the stream is destroyed
    // before the device it was opened on.
    std::unique_ptr<OpenDevice> device_;
    std::unique_ptr<Stream> stream_;
    PORT_HANDLE port_ = nullptr;
};

// Without the option the result is "remote". Anything outside the list is a usage error, which is
// what lets ModulePort end in a plain else.
std::string moduleOf(const ParsedArgs& args)
{
    const std::string module = args.value("--module").value_or("remote");
    for (const char* known : {"remote", "device", "interface", "system", "stream"})
        if (module == known)
            return module;
    throw UsageError("--module must be remote, device, interface, system or stream, not '" +
                     module + "'");
}

const char* const kDescribeUsage =
    "Usage: gentl-grab [--cti PATH] describe DEVICE NAME... [--module MODULE]\n"
    "\n"
    "Shows what the description says of each feature: type, display name,\n"
    "tooltip, visibility, access mode (and why it is not writable now),\n"
    "whether it is Streamable, range and increment or entries, unit, value.\n"
    "\n"
    GRAB_MODULE_HELP;

// Selects the argument checks, the device access mode and the work done in runFeatureCommand().
enum class Action { List, Get, Set, Describe };

// The shared body of the four commands. Arguments are checked before load() runs, so a usage error
// is told without touching a producer or a camera. Then the producer, topology, module port and
// node map are set up in that order, each built on the one before, and released in reverse.
int runFeatureCommand(const ProducerLoader& load, const ParsedArgs& args, Action action)
{
    const std::string module = moduleOf(args);
    if (args.positional.empty())
        throw UsageError("give a DEVICE");
    // Needs the check above: with no positional argument, begin() + 1 would step past the end. The
    // first argument is the DEVICE, the rest are names or assignments.
    const std::vector<std::string> names(args.positional.begin() + 1, args.positional.end());
    if (action == Action::List && !names.empty())
        throw UsageError("features takes one DEVICE");
    if ((action == Action::Get || action == Action::Describe) && names.empty())
        throw UsageError("give at least one feature NAME");
    if (action == Action::Set && names.empty() && !args.has("--load") && !args.has("--save"))
        throw UsageError("set needs NAME=VALUE, a COMMAND, --load or --save");
    // "=5" has nothing before the equals sign and is refused here, before anything is opened. The
    // empty test comes first so that name[0] is read only from a non-empty name.
    for (const std::string& name : names)
        if (name.empty() || name[0] == '=')
            throw UsageError("'" + name + "' names no feature");
    // Asked before load(), so a missing feature engine is told without opening the producer.
    if (!NodeMap::available())
        throw FeatureUnavailable();

    Producer producer = load();
    Topology topology(producer);
    // A reference, not a copy: the topology must stay alive while the entry is used.
    const DeviceEntry& entry = topology.select(args.positional.front());
    // Only set asks for control access; the other three commands open the device read-only.
    ModulePort module_(producer, topology, entry, module,
                       action == Action::Set ? DEVICE_ACCESS_CONTROL : DEVICE_ACCESS_READONLY);
    // Only the Get case raises this, so the other commands either throw or return 0.
    size_t refused = 0;
    {
        // The inner block destroys the node map before module_.close() below, since the map works
        // through that port.
        std::unique_ptr<NodeMap> map;
        try {
            // A FeatureError passes unchanged; another ToolError gets the module's name in front,
            // because the port in question may not be the camera's.
            map = std::make_unique<NodeMap>(producer, module_.port());
        } catch (const FeatureError&) {
            throw;
        } catch (const ToolError& error) {
            throw ToolError("no node map for the " + module + " module: " + error.what());
        }
        NodeMap& nodes = *map;
        switch (action) {
        case Action::List:
            nodes.print(args.has("--all"), stdout);
            break;
        // Unlike Get, nothing is caught here: an exception for one name ends the command and the
        // names after it are not shown.
        case Action::Describe:
            for (const std::string& name : names)
                nodes.describe(name, stdout);
            break;
        case Action::Get:
            // Every name is tried; each one refused is told, and the exit
            // code says that some were.
            for (const std::string& name : names) {
                try {
                    // Read into a variable first, so a failed read prints no half-finished line on
                    // standard output.
                    const std::string value = nodes.get(name);
                    std::printf("%s = %s\n", name.c_str(), value.c_str());
                } catch (const FeatureError& error) {
                    // Pushes out the values printed so far, so they come before the error when
                    // both streams go to the same place.
                    std::fflush(stdout);
                    std::fprintf(stderr, "gentl-grab: %s\n", error.what());
                    ++refused;
                }
            }
            break;
        case Action::Set:
            // Loading comes first, so assignments on the command line can override values from the
            // file. Each loaded feature is read back through get(), so the line shows what the
            // node map now reports, not the file's text.
            if (auto file = args.value("--load")) {
                const auto loaded = nodes.load(*file);
                std::printf("loaded %zu features from %s\n", loaded.size(), file->c_str());
                for (const std::string& name : loaded)
                    std::printf("%s = %s\n", name.c_str(), nodes.get(name).c_str());
            }
            // Each assignment is applied and reported before the next. An exception from one
            // leaves the rest untried and skips the save.
            for (const std::string& assignment : names) {
                nodes.apply(assignment);
                // Splits at the first equals sign: "ExposureTime=5000" has it at 12, giving the
                // name "ExposureTime". Without one, find() returns npos, substr() keeps the whole
                // text, and the item is reported as an executed command.
                const auto equals = assignment.find('=');
                const std::string name = assignment.substr(0, equals);
                if (equals == std::string::npos)
                    std::printf("%s executed\n", name.c_str());
                else
                    std::printf("%s = %s\n", name.c_str(), nodes.get(name).c_str());
            }
            // Last, so that the file reflects both the loaded values and the assignments.
            if (auto file = args.value("--save"))
                std::printf("saved %zu features to %s\n", nodes.save(*file), file->c_str());
            break;
        }
    }
    // Closed from the innermost outwards: stream and device, then topology, then producer. If an
    // exception skips these lines, the locals are destroyed in the same order, the reverse of
    // their declaration.
    module_.close();
    topology.close();
    producer.close();
    // With three names and one refused this prints "1 of 3" and returns 1, although the other two
    // values were printed.
    if (refused > 0) {
        std::fprintf(stderr, "gentl-grab: %zu of %zu features could not be read\n", refused,
                     names.size());
        return 1;
    }
    return 0;
}

int runFeatures(const ProducerLoader& load, const ParsedArgs& args)
{
    return runFeatureCommand(load, args, Action::List);
}

int runGet(const ProducerLoader& load, const ParsedArgs& args)
{
    return runFeatureCommand(load, args, Action::Get);
}

int runDescribe(const ProducerLoader& load, const ParsedArgs& args)
{
    return runFeatureCommand(load, args, Action::Describe);
}

int runSet(const ProducerLoader& load, const ParsedArgs& args)
{
    return runFeatureCommand(load, args, Action::Set);
}

} // namespace

const Command& featuresCommand()
{
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid. The flag beside an option is true where the option takes a value.
    static const Command command{"features", "show the camera's features, values and ranges",
                                 kFeaturesUsage,
                                 {{"--all", false}, {"--module", true}},
                                 runFeatures};
    return command;
}

const Command& getCommand()
{
    static const Command command{"get", "read features by name", kGetUsage,
                                 {{"--module", true}}, runGet};
    return command;
}

const Command& describeCommand()
{
    static const Command command{"describe", "show a feature's type, range, access and more",
                                 kDescribeUsage, {{"--module", true}}, runDescribe};
    return command;
}

const Command& setCommand()
{
    static const Command command{"set", "write features by name, execute commands", kSetUsage,
                                 {{"--module", true}, {"--load", true}, {"--save", true}},
                                 runSet};
    return command;
}

} // namespace grab
