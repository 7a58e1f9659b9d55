// gentl-grab: a GenTL consumer on the command line. It loads a producer
// (.cti), lists its interfaces and devices, examines a device and streams
// frames, using nothing but the GenTL C interface.
#include "Commands.h"
#include "Options.h"
#include "Producer.h"
#include "ProducerSearch.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

using namespace grab;

// The usage text lists the commands in this order and findCommand() searches the same table, so an
// entry here is both shown and callable.
const Command* const kCommands[] = {&listCommand(), &infoCommand(), &featuresCommand(),
                                    &describeCommand(), &getCommand(), &setCommand(),
                                    &grabCommand(), &serveCommand()};

void printGeneralUsage(FILE* out)
{
    std::fprintf(out,
                 "Usage: gentl-grab [-c|--cti PATH] COMMAND [ARGS]\n"
                 "       gentl-grab --version\n"
                 "\n"
                 "A GenTL consumer: loads a GenTL producer and drives it.\n"
                 "\n"
                 "Commands:\n");
    // Names are padded to nine characters; a longer one would push its summary out of the column.
    for (const Command* command : kCommands)
        std::fprintf(out, "  %-9s %s\n", command->name, command->summary);
    std::fprintf(out,
                 "\n"
                 "The producer is PATH given with --cti (a .cti file, or a folder: every\n"
                 ".cti in it). Without --cti: the .cti files found through %s\n"
                 "(':'-separated folders or files), then QzProducerGEV.cti in the GenTL\n"
                 "folder installed with this tool (%s from its real\n"
                 "location), then QzProducerGEV.cti beside this tool. The first that loads\n"
                 "serves; 'list' shows every one of them.\n"
                 "\n"
                 "Exit codes: 0 success, 1 GenTL or other error, 2 bad usage, 130 or 143\n"
                 "when SIGINT or SIGTERM ended a grab early.\n"
                 "'gentl-grab COMMAND --help' describes a command.\n",
                 producerPathVariable(), GENTL_GRAB_GENTL_DIR);
}

const Command* findCommand(const std::string& name)
{
    // Exact match, case included; the callers decide what an unknown name means.
    for (const Command* command : kCommands)
        if (name == command->name)
            return command;
    return nullptr;
}

int run(const std::vector<std::string>& args, const char* argv0)
{
    // The command is the first argument that is neither an option nor --cti's value.
    size_t commandIndex = args.size();
    // For "--cti a.cti info 0" this finds index 2. Only the value of --cti is skipped, so any
    // other option that takes a value has to follow the command, or its value would be taken for
    // the command.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--cti" || args[i] == "-c") {
            ++i;
            continue;
        }
        if (args[i] == "--")
            break;
        // An empty argument counts as a command name too and ends as unknown command ''.
        if (args[i].empty() || args[i][0] != '-') {
            commandIndex = i;
            break;
        }
    }
    std::vector<std::string> rest = args;
    const Command* command = nullptr;
    if (commandIndex < args.size()) {
        std::string name = args[commandIndex];
        // With the name taken out, options before and after the command are parsed together, and
        // the positionals left are the command's own.
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(commandIndex));
        if (name == "help") {
            // "help" alone or "help COMMAND".
            ParsedArgs parsed = parseArgs(rest, {{"--cti", true, 'c'}});
            if (parsed.positional.empty()) {
                printGeneralUsage(stdout);
                return 0;
            }
            // From here name is the topic, so "help foo" falls through to the error below as
            // unknown command 'foo'.
            name = parsed.positional.front();
            if (const Command* topic = findCommand(name)) {
                std::fputs(topic->usage, stdout);
                return 0;
            }
        }
        command = findCommand(name);
        if (command == nullptr)
            throw UsageError("unknown command '" + name + "'");
    }

    // These are accepted with every command, and the command's own options are added to them.
    std::vector<OptionDef> known = {
        {"--cti", true, 'c'}, {"--help", false, 'h'}, {"--version", false}};
    if (command != nullptr)
        known.insert(known.end(), command->options.begin(), command->options.end());
    const ParsedArgs parsed = parseArgs(rest, known);
    // Version and help are answered before the checks for a command and a path, so they work
    // without either; --version wins when both are given.
    if (parsed.has("--version")) {
        std::printf("gentl-grab %s\n", GENTL_GRAB_VERSION);
        return 0;
    }
    if (parsed.has("--help")) {
        if (command != nullptr)
            std::fputs(command->usage, stdout);
        else
            printGeneralUsage(stdout);
        return 0;
    }
    if (command == nullptr)
        throw UsageError("no command given");

    const std::string cti = parsed.value("--cti").value_or("");
    // An empty path would look to the loader just like a missing option, so it is refused here.
    if (parsed.has("--cti") && cti.empty())
        throw UsageError("--cti needs a path");
    const ProducerLoader load(cti, argv0);
    // The command's return value becomes the exit code of the process.
    return command->run(load, parsed);
}

// The command named on the command line, for the usage hint.
std::string commandHint(const std::vector<std::string>& args)
{
    // Unlike run(), this passes over words that name no command and takes the first that does. The
    // added space completes "Try 'gentl-grab grab --help'"; without a match the hint points to the
    // general help.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--cti" || args[i] == "-c") {
            ++i;
            continue;
        }
        if (!args[i].empty() && args[i][0] != '-' && findCommand(args[i]) != nullptr)
            return args[i] + " ";
    }
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // UsageError has to be caught before std::exception, or bad usage would end with 1 instead
        // of 2.
        return run(args, argc > 0 ? argv[0] : nullptr);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "gentl-grab: %s\nTry 'gentl-grab %s--help'.\n", error.what(),
                     commandHint(args).c_str());
        return 2;
    } catch (const std::exception& error) {
        // Output printed so far goes out first, so the error message follows it when both streams
        // share a terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "gentl-grab: %s\n", error.what());
        return 1;
    }
}
