/*
 * Turns command-line arguments into option/value pairs and positional arguments, and turns option
 * texts into checked numbers. parseArgs builds getopt's tables from the OptionDef list, lets
 * getopt_long walk the arguments and maps each returned code back to its definition. Options are
 * stored under the definition's name, whichever form was typed, and the ParsedArgs lookups search
 * by that name. Bad input of either kind ends in UsageError. getopt keeps its state in globals, so
 * two threads must not parse at once.
 */
#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <getopt.h>

namespace grab {

// The name must be spelled as in OptionDef, dashes included; a short form that belongs to a long
// option is not found by its letter.
bool ParsedArgs::has(const std::string& name) const
{
    for (const auto& option : options)
        if (option.first == name)
            return true;
    return false;
}

std::optional<std::string> ParsedArgs::value(const std::string& name) const
{
    // The loop runs to the end instead of stopping at a match, so "-n 3 -n 5" yields "5". An
    // option without a value yields an empty string, an absent one nullopt.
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
    // The code carries the index into `known`: the third option gets 258, and 258 - 256 leads back
    // to index 2. Short options return their own character, which stays below 256.
    constexpr int kFirstLong = 256; // option codes above any character
    std::vector<option> longOptions;
    std::string shortOptions = ":"; // ':' for a missing value, not '?'
    for (size_t i = 0; i < known.size(); ++i) {
        const OptionDef& def = known[i];
        // getopt wants long names without the dashes. A definition such as "-h" has no long name
        // and gets its letter from the fallback below.
        const char* name = def.name[0] == '-' && def.name[1] == '-' ? def.name + 2 : nullptr;
        const int code = kFirstLong + static_cast<int>(i);
        if (name != nullptr)
            longOptions.push_back({name, def.takesValue ? required_argument : no_argument,
                                   nullptr, code});
        char letter = def.shortName;
        if (letter == 0 && name == nullptr && def.name[0] == '-' && def.name[1] != '\0' &&
            def.name[2] == '\0')
            letter = def.name[1]; // "-h"
        if (letter != 0) {
            shortOptions += letter;
            if (def.takesValue)
                shortOptions += ':';
        }
    }
    // getopt_long finds the end of the table by this all-zero entry.
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // Must accept the same two sources of a letter as the loop above, shortName and a "-h" style
    // name, or a registered letter would find no definition.
    auto byLetter = [&](int letter) -> const OptionDef* {
        for (const OptionDef& def : known)
            if (def.shortName == letter ||
                (def.name[0] == '-' && def.name[1] == letter && def.name[2] == '\0'))
                return &def;
        return nullptr;
    };

    // Owns the characters that argv points into, so the pointers are taken only once it is
    // complete. The first entry stands for the program name, which getopt skips.
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back("gentl-grab");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    ParsedArgs parsed;
    optind = 0; // a full restart of GNU getopt, for repeated use
    // Keeps getopt from printing its own messages; errors are reported through UsageError instead.
    opterr = 0;
    int code = 0;
    while ((code = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(),
                               nullptr)) != -1) {
        const std::string current = optind - 1 < argc ? argv[optind - 1] : "";
        if (code == '?' || code == ':') {
            std::string name;
            // For a known long option optopt holds its code, for a short one its letter. It is 0
            // for a long name that is unknown or an ambiguous abbreviation; then the name is cut
            // from the argument itself, "--foo=3" giving "--foo".
            if (optopt >= kFirstLong)
                name = known[static_cast<size_t>(optopt - kFirstLong)].name;
            else if (optopt != 0)
                name = std::string("-") + static_cast<char>(optopt);
            else
                name = current.substr(0, current.find('='));
            if (code == ':')
                throw UsageError("option '" + name + "' needs a value");
            // A known long option that comes back as '?' was given a value it does not take, as in
            // "--flag=x".
            if (optopt >= kFirstLong)
                throw UsageError("option '" + name + "' takes no value");
            throw UsageError("unknown option '" + name + "'");
        }
        const OptionDef* def = code >= kFirstLong
                                   ? &known[static_cast<size_t>(code - kFirstLong)]
                                   : byLetter(code);
        if (def == nullptr)
            throw UsageError("unknown option '-" + std::string(1, static_cast<char>(code)) + "'");
        parsed.options.emplace_back(def->name, def->takesValue && optarg != nullptr ? optarg : "");
    }
    // GNU getopt moves the positional arguments behind the options while it parses, so from optind
    // on only those remain, including whatever followed "--".
    for (int i = optind; i < argc; ++i)
        parsed.positional.emplace_back(argv[static_cast<size_t>(i)]);
    return parsed;
}

uint64_t parseUnsigned(const std::string& text, const std::string& what)
{
    // "0x1F" is read as "1F" in base 16 and gives 31. A bare "0x" is too short to count as
    // hexadecimal and fails the digit check on its 'x'. "010" is decimal 10, not octal.
    const bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = isHex ? text.substr(2) : text;
    // strtoull accepts signs and spaces; a number here is digits only.
    const char* allowed = isHex ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos)
        throw UsageError(what + " '" + text + "' is not a number");
    // strtoull sets errno only on failure, so an old ERANGE would otherwise reject a good number.
    // Values above 18446744073709551615 end up here.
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
    // `*end` catches trailing text such as "5s", and isfinite catches "inf" and "nan", which
    // strtod accepts. "0.5" and "1e-3" pass.
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value) || value <= 0)
        throw UsageError(what + " '" + text + "' is not a positive number of seconds");
    return value;
}

} // namespace grab
