/*
 * Saves feature values as lines of text and reads them back in the same order. Both directions
 * share one GUID line: the writer puts it first and the reader refuses a file that does not start
 * with it. Names and values are treated as plain text here, without checking that such a feature
 * exists.
 */
#include "PersistenceFile.h"

#include "Producer.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace grab {

namespace {

const char* const kGuidLine = "# {05D8C294-F295-4dfb-9D01-096BD04049F4}";

} // namespace

void writePersistenceFile(const std::string& path, const std::string& device,
                          const std::vector<std::pair<std::string, std::string>>& values)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << kGuidLine << "\n"
        << "# GenApi persistence file (version 3.1.0)\n"
        << "# Device = " << device << "\n";
    for (const auto& [name, value] : values)
        out << name << "\t" << value << "\n";
    // Closing flushes what is still buffered, so a full disk may show only now. Stream errors
    // stick, so the one check after it also covers a failed open and every write above.
    out.close();
    if (!out)
        throw ToolError("cannot write " + path + ": " + std::strerror(errno));
}

std::vector<PersistedValue> readPersistenceFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ToolError("cannot read " + path + ": " + std::strerror(errno));
    std::string line;
    // Compares only the start of the line, so a '\r' from a file with Windows line ends does no
    // harm.
    if (!std::getline(in, line) || line.rfind(kGuidLine, 0) != 0)
        throw ToolError(path + " is not a GenApi persistence file (its first line is not " +
                        kGuidLine + ")");
    std::vector<PersistedValue> values;
    size_t number = 1;
    while (std::getline(in, line)) {
        ++number;
        // Binary mode leaves the '\r' of a CRLF line end in place, where it would become part of
        // the value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const auto separator = line.find_first_of("\t ");
        if (separator == std::string::npos)
            throw ToolError(path + ":" + std::to_string(number) + ": no value after '" + line +
                            "'");
        // For "Gain\t 12 5" the separator is at 4 and the value starts at 6, giving "12 5" with
        // its inner space kept. "Gain\t" has a separator but nothing after it and is an empty
        // value, whereas "Gain" alone throws above.
        const auto start = line.find_first_not_of("\t ", separator);
        values.push_back({number, line.substr(0, separator),
                          start == std::string::npos ? "" : line.substr(start)});
    }
    return values;
}

} // namespace grab
