// A module's GenApi description as its port's first URL names it: the URL
// parsed, the document fetched through the port (local:) or from a file
// (file:). The data may be a zip archive; unpacking is the node map's job.
#ifndef GENTL_GRAB_DESCRIPTION_H
#define GENTL_GRAB_DESCRIPTION_H

#include "Producer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace grab {

struct DescriptionUrl {
    std::string url;
    std::string scheme; // lower case
    std::string name;   // file name (local:) or path (file:)
    uint64_t address = 0;
    uint64_t size = 0;
};

// "local:[///]name;address;length[?query]" with hexadecimal numbers, or
// "file:[///]path[?query]"; other schemes keep only `url` and `scheme`.
// Throws ToolError for a malformed local URL.
DescriptionUrl parseDescriptionUrl(const std::string& url);

struct Description {
    DescriptionUrl url;
    std::vector<char> data;
    bool zipped = false; // by the name's .zip or the data's zip signature
};

// URL 0 of the port, then one GCReadPort of its whole length. Throws
// ToolError when the port has no URL or the document cannot be read.
Description fetchDescription(const Producer& producer, PORT_HANDLE port);

} // namespace grab

#endif
