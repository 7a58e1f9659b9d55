#include "Description.h"

#include "InfoValue.h"
#include "Options.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

namespace grab {

namespace {

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool endsWithZip(const std::string& name)
{
    return name.size() >= 4 && lower(name.substr(name.size() - 4)) == ".zip";
}

} // namespace

DescriptionUrl parseDescriptionUrl(const std::string& url)
{
    DescriptionUrl description;
    description.url = url;
    const auto colon = url.find(':');
    if (colon == std::string::npos)
        throw ToolError("description URL '" + url + "' has no scheme");
    description.scheme = lower(url.substr(0, colon));
    std::string rest = url.substr(colon + 1);
    rest = rest.substr(0, rest.find('?'));
    if (description.scheme == "file") {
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
    const auto second = first == std::string::npos ? first : rest.find(';', first + 1);
    if (second == std::string::npos)
        throw ToolError("description URL '" + url + "' is not name;address;length");
    description.name = rest.substr(0, first);
    try {
        description.address =
            parseUnsigned("0x" + rest.substr(first + 1, second - first - 1), "address");
        description.size = parseUnsigned("0x" + rest.substr(second + 1), "length");
    } catch (const UsageError&) {
        throw ToolError("description URL '" + url + "' has a malformed address or length");
    }
    return description;
}

Description fetchDescription(const Producer& producer, PORT_HANDLE port)
{
    uint32_t count = 0;
    producer.check(producer.GCGetNumPortURLs(port, &count), "GCGetNumPortURLs");
    if (count == 0)
        throw ToolError("the port has no description URL");
    const InfoResult urlInfo = queryInfo([&](INFO_DATATYPE* type, void* buffer, size_t* size) {
        return producer.GCGetPortURLInfo(port, 0, URL_INFO_URL, type, buffer, size);
    });
    producer.check(urlInfo.code, "GCGetPortURLInfo");
    Description description;
    description.url = parseDescriptionUrl(urlInfo.value.text());
    const DescriptionUrl& url = description.url;

    if (url.scheme == "local") {
        if (url.size == 0 || url.size > (1u << 28))
            throw ToolError("description URL '" + url.url + "' gives an unusable length");
        // One read of the whole document, as GenApi consumers do.
        description.data.resize(static_cast<size_t>(url.size));
        size_t size = description.data.size();
        producer.check(producer.GCReadPort(port, url.address, description.data.data(), &size),
                       "GCReadPort");
        if (size != description.data.size())
            throw ToolError("GCReadPort returned " + std::to_string(size) + " of " +
                            std::to_string(description.data.size()) +
                            " bytes of the description");
    } else if (url.scheme == "file") {
        std::ifstream in(url.name, std::ios::binary);
        if (!in)
            throw ToolError("cannot read the description file " + url.name);
        description.data.assign(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
    } else {
        throw ToolError("cannot fetch a description from '" + url.url + "'");
    }
    description.zipped = endsWithZip(url.name) ||
                         (description.data.size() >= 4 &&
                          std::memcmp(description.data.data(), "PK\x03\x04", 4) == 0);
    return description;
}

} // namespace grab
