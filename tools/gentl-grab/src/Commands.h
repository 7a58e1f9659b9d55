// The subcommands. Each gets its parsed arguments and a loader for the
// producer (grab must prepare signal handling before the producer starts
// any thread); each returns the exit code or throws.
#ifndef GENTL_GRAB_COMMANDS_H
#define GENTL_GRAB_COMMANDS_H

#include "Options.h"
#include "Producer.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace grab {

// Where the producers come from (ProducerSearch.h). Calling it loads the
// first that works; list walks all of them.
class ProducerLoader {
public:
    ProducerLoader(std::string cti, const char* argv0) : cti_(std::move(cti)), argv0_(argv0) {}
    Producer operator()() const;
    // Passes each producer that loads, in search order, to `use` until it
    // returns false. Throws ToolError naming every place tried when none
    // loads; names the ones that failed on stderr otherwise.
    void forEach(const std::function<bool(Producer&)>& use) const;

private:
    std::string cti_;
    const char* argv0_;
};

struct Command {
    const char* name;
    const char* summary;
    const char* usage; // full help text
    std::vector<OptionDef> options;
    int (*run)(const ProducerLoader& load, const ParsedArgs& args);
};

const Command& listCommand();
const Command& infoCommand();
const Command& grabCommand();
const Command& serveCommand();
const Command& featuresCommand();
const Command& getCommand();
const Command& setCommand();
const Command& describeCommand();

// Prints rows with every column padded to its widest cell.
void printTable(const std::vector<std::vector<std::string>>& rows, const std::string& indent);

} // namespace grab

#endif
