// A GenTL port's GenApi description as the port's first URL names it: the
// URL parsed, the document fetched through the port (local:) or from a file
// (file:). The data may be a zip archive; PortNodeMap.h unpacks it.
#ifndef GENAPI_PORT_DESCRIPTION_H
#define GENAPI_PORT_DESCRIPTION_H

#include <GenTL.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace genapiport {

// A description or node map that cannot be had: no URL, a malformed one, a
// short read, a document that does not parse.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The GenTL functions called on a port, and what a failed call does.
struct PortFunctions {
    GenTL::PGCGetNumPortURLs GCGetNumPortURLs = nullptr;
    GenTL::PGCGetPortURLInfo GCGetPortURLInfo = nullptr;
    GenTL::PGCReadPort GCReadPort = nullptr;
    GenTL::PGCWritePort GCWritePort = nullptr;
    // Throws for a code other than GC_ERR_SUCCESS, naming the function; when
    // unset, an Error with the function and the code is thrown.
    std::function<void(GenTL::GC_ERROR code, const char* function)> check;

    void verify(GenTL::GC_ERROR code, const char* function) const;
};

// The port functions of a table that names them as GenTL.h does, such as a
// loaded producer's.
template <typename Api>
PortFunctions portFunctions(const Api& api)
{
    PortFunctions functions;
    functions.GCGetNumPortURLs = api.GCGetNumPortURLs;
    functions.GCGetPortURLInfo = api.GCGetPortURLInfo;
    functions.GCReadPort = api.GCReadPort;
    functions.GCWritePort = api.GCWritePort;
    return functions;
}

struct DescriptionUrl {
    std::string url;
    std::string scheme; // lower case
    std::string name;   // file name (local:) or path (file:)
    uint64_t address = 0;
    uint64_t size = 0;
};

// "local:[///]name;address;length[?query]" with hexadecimal numbers, or
// "file:[///]path[?query]"; other schemes keep only `url` and `scheme`.
// Throws Error for a URL without a scheme or a malformed local URL.
DescriptionUrl parseDescriptionUrl(const std::string& url);

struct Description {
    DescriptionUrl url;
    std::vector<char> data;
    bool zipped = false; // by the name's .zip or the data's zip signature
};

// URL 0 of the port, then one GCReadPort of its whole length, as GenApi
// consumers read it. Throws Error when the port has no URL or the document
// cannot be read, and what `functions.check` throws for a failed call.
Description fetchDescription(const PortFunctions& functions, GenTL::PORT_HANDLE port);

} // namespace genapiport

#endif
