#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace grab {

bool ParsedArgs::has(const std::string& name) const
{
    for (const auto& option : options)
        if (option.first == name)
            return true;
    return false;
}

std::optional<std::string> ParsedArgs::value(const std::string& name) const
{
    std::optional<std::string> found;
    for (const auto& option : options)
        if (option.first == name)
            found = option.second;
    return found;
}

std::vector<std::string> ParsedArgs::values(const std::string& name) const
{
    std::vector<std::string> found;
    for (const auto& option : options)
        if (option.first == name)
            found.push_back(option.second);
    return found;
}

ParsedArgs parseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& known)
{
    ParsedArgs parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const auto equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const OptionDef* option = nullptr;
        for (const OptionDef& candidate : known)
            if (name == candidate.name)
                option = &candidate;
        if (option == nullptr)
            throw UsageError("unknown option '" + name + "'");
        if (!option->takesValue) {
            if (equals != std::string::npos)
                throw UsageError("option '" + name + "' takes no value");
            parsed.options.emplace_back(name, "");
        } else if (equals != std::string::npos) {
            parsed.options.emplace_back(name, arg.substr(equals + 1));
        } else if (i + 1 < args.size()) {
            parsed.options.emplace_back(name, args[++i]);
        } else {
            throw UsageError("option '" + name + "' needs a value");
        }
    }
    return parsed;
}

uint64_t parseUnsigned(const std::string& text, const std::string& what)
{
    const bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = isHex ? text.substr(2) : text;
    // strtoull accepts signs and spaces; a number here is digits only.
    const char* allowed = isHex ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos)
        throw UsageError(what + " '" + text + "' is not a number");
    errno = 0;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, isHex ? 16 : 10);
    if (errno == ERANGE)
        throw UsageError(what + " '" + text + "' is too large");
    return value;
}

double parsePositiveSeconds(const std::string& text, const std::string& what)
{
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value) || value <= 0)
        throw UsageError(what + " '" + text + "' is not a positive number of seconds");
    return value;
}

} // namespace grab
