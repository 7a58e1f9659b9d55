// Files in the GenApi persistence format: a first line with the format's
// GUID, comment lines starting with '#', then "Name<TAB>Value" per feature.
#ifndef GENTL_GRAB_PERSISTENCE_FILE_H
#define GENTL_GRAB_PERSISTENCE_FILE_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace grab {

struct PersistedValue {
    size_t line = 0; // in the file, for messages
    std::string name;
    std::string value;
};

// Throws ToolError when the file cannot be written.
void writePersistenceFile(const std::string& path, const std::string& device,
                          const std::vector<std::pair<std::string, std::string>>& values);

// The values in file order. Throws ToolError for a file that cannot be read,
// lacks the GUID line or has a line without a value.
std::vector<PersistedValue> readPersistenceFile(const std::string& path);

} // namespace grab

#endif
