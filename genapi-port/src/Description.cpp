/*
 * Fetches the GenICam description of a GenTL port as raw bytes. fetchDescription asks for URL 0,
 * has parseDescriptionUrl split it, then reads the bytes through GCReadPort for a local URL or
 * from disk for a file one. GenTL results pass through PortFunctions::verify, so a failed call
 * leaves as an exception and no half-filled Description is returned. A zip archive is marked here
 * and unpacked later by descriptionXml.
 */
#include <genapi-port/Description.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

namespace genapiport {

using namespace GenTL;

namespace {

std::string lower(std::string text)
{
    // tolower is undefined for negative values other than EOF, hence the cast for chars above
    // 0x7F.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool endsWithZip(const std::string& name)
{
    // The length test comes first because size() - 4 would wrap on a shorter name.
    return name.size() >= 4 && lower(name.substr(name.size() - 4)) == ".zip";
}

// A hexadecimal field of a local URL, without prefix: all of it digits.
bool parseHex(const std::string& text, uint64_t& value)
{
    const char* end = text.data() + text.size();
    // from_chars accepts no 0x prefix: "1F00" gives 7936, while "0x1F" stops at the x and fails
    // the stop == end test.
    const auto [stop, failure] = std::from_chars(text.data(), end, value, 16);
    return !text.empty() && failure == std::errc() && stop == end;
}

// URL 0's text: its size asked first, then the text itself.
std::string firstUrl(const PortFunctions& functions, PORT_HANDLE port)
{
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    size_t size = 0;
    functions.verify(functions.GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, nullptr, &size),
                     "GCGetPortURLInfo");
    // The spare byte leaves room for a terminator even if the reported size did not count one.
    std::vector<char> text(size + 1, '\0');
    // The size argument goes in as the capacity and comes back as the length written.
    size = text.size();
    functions.verify(functions.GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, text.data(), &size),
                     "GCGetPortURLInfo");
    text.back() = '\0';
    return text.data();
}

} // namespace

void PortFunctions::verify(GC_ERROR code, const char* function) const
{
    if (code == GC_ERR_SUCCESS)
        return;
    // `check` goes first so that it can throw an exception of its own. If it is empty or returns,
    // Error is thrown, so verify returns on success alone.
    if (check)
        check(code, function);
    throw Error(std::string(function) + " failed: error " + std::to_string(code));
}

DescriptionUrl parseDescriptionUrl(const std::string& url)
{
    DescriptionUrl description;
    description.url = url;
    const auto colon = url.find(':');
    if (colon == std::string::npos)
        throw Error("description URL '" + url + "' has no scheme");
    description.scheme = lower(url.substr(0, colon));
    std::string rest = url.substr(colon + 1);
    // Drops a query such as "?SchemaVersion=1.1.0"; without a '?', find gives npos and the whole
    // text stays.
    rest = rest.substr(0, rest.find('?'));
    if (description.scheme == "file") {
        // "///opt/cam.xml" becomes "/opt/cam.xml": one slash stays as the root of the path.
        if (rest.rfind("///", 0) == 0)
            rest = rest.substr(2);
        description.name = rest;
        return description;
    }
    if (description.scheme != "local")
        return description;
    if (rest.rfind("///", 0) == 0)
        rest = rest.substr(3);
    const auto first = rest.find(';');
    // A missing first semicolon makes `second` npos too, so one test covers both.
    const auto second = first == std::string::npos ? first : rest.find(';', first + 1);
    if (second == std::string::npos)
        throw Error("description URL '" + url + "' is not name;address;length");
    description.name = rest.substr(0, first);
    // For "cam.zip;1F00;A0" the semicolons are at 7 and 12, giving address 0x1F00 and size 0xA0.
    if (!parseHex(rest.substr(first + 1, second - first - 1), description.address) ||
        !parseHex(rest.substr(second + 1), description.size))
        throw Error("description URL '" + url + "' has a malformed address or length");
    return description;
}

Description fetchDescription(const PortFunctions& functions, PORT_HANDLE port)
{
    uint32_t count = 0;
    functions.verify(functions.GCGetNumPortURLs(port, &count), "GCGetNumPortURLs");
    if (count == 0)
        throw Error("the port has no description URL");
    Description description;
    description.url = parseDescriptionUrl(firstUrl(functions, port));
    const DescriptionUrl& url = description.url;

    if (url.scheme == "local") {
        // Checked before the resize, so a bogus length cannot ask for more than 256 MiB.
        if (url.size == 0 || url.size > (1u << 28))
            throw Error("description URL '" + url.url + "' gives an unusable length");
        // One read of the whole document, as GenApi consumers do.
        description.data.resize(static_cast<size_t>(url.size));
        size_t size = description.data.size();
        functions.verify(functions.GCReadPort(port, url.address, description.data.data(), &size),
                         "GCReadPort");
        if (size != description.data.size())
            throw Error("GCReadPort returned " + std::to_string(size) + " of " +
                        std::to_string(description.data.size()) + " bytes of the description");
    } else if (url.scheme == "file") {
        std::ifstream in(url.name, std::ios::binary);
        if (!in)
            throw Error("cannot read the description file " + url.name);
        description.data.assign(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
    } else {
        throw Error("cannot fetch a description from '" + url.url + "'");
    }
    // Either sign is enough: the name, or the signature that opens a zip's first entry.
    description.zipped = endsWithZip(url.name) ||
                         (description.data.size() >= 4 &&
                          std::memcmp(description.data.data(), "PK\x03\x04", 4) == 0);
    return description;
}

} // namespace genapiport
