// Command-line parsing with getopt_long: options with or without a value,
// "--name value", "--name=value" or a short form ("-n 5", "-n5"), anywhere
// among the positional arguments.
#ifndef GENTL_GRAB_OPTIONS_H
#define GENTL_GRAB_OPTIONS_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace grab {

// Bad usage: exit code 2, with the command's usage hint.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OptionDef {
    const char* name; // with the leading dashes
    bool takesValue;
    char shortName = 0; // the one-letter form, if any
};

struct ParsedArgs {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options; // in command-line order

    bool has(const std::string& name) const;
    // The last value given for the option.
    std::optional<std::string> value(const std::string& name) const;
    std::vector<std::string> values(const std::string& name) const;
};

// "--" ends the options. Throws UsageError for unknown options or a missing value.
ParsedArgs parseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& known);

// Decimal or 0x-prefixed hexadecimal; throws UsageError naming `what`.
uint64_t parseUnsigned(const std::string& text, const std::string& what);
double parsePositiveSeconds(const std::string& text, const std::string& what);

} // namespace grab

#endif
