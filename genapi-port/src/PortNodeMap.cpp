/*
 * Turns a port's description into an Aravis node map whose register accesses return to the same
 * port. The constructor fetches the description, unpacks it if zipped, wraps registers_ in an
 * Aravis device and gives both to ArvGc. From then on a node access runs from ArvGc through the
 * device to PortRegisters and its GCReadPort or GCWritePort. registers_ must therefore live as
 * long as the device does.
 */
#include <genapi-port/PortNodeMap.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

namespace genapiport {

using namespace GenTL;

namespace {

bool endsWithXml(const char* name)
{
    // A null name counts as empty and so never matches.
    const size_t length = name != nullptr ? std::strlen(name) : 0;
    if (length < 4)
        return false;
    std::string suffix(name + length - 4);
    for (char& c : suffix)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return suffix == ".xml";
}

std::string transferText(const char* function, size_t size, uint64_t address, size_t done)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s of %zu bytes at 0x%llx moved %zu bytes", function, size,
                  static_cast<unsigned long long>(address), done);
    return text;
}

} // namespace

std::string descriptionXml(const Description& description)
{
    if (!description.zipped)
        return std::string(description.data.begin(), description.data.end());
    ArvZip* zip = arv_zip_new(description.data.data(), description.data.size());
    if (zip == nullptr)
        throw Error("the description " + description.url.name + " is not a zip archive");
    // Belongs to the archive's file list, so it is read only before arv_zip_free; afterwards it is
    // merely compared with null.
    const char* chosen = nullptr;
    for (const GSList* item = arv_zip_get_file_list(zip); item != nullptr; item = item->next) {
        const char* name = arv_zip_file_get_name(static_cast<ArvZipFile*>(item->data));
        if (endsWithXml(name)) {
            chosen = name;
            break;
        }
    }
    std::string xml;
    size_t size = 0;
    void* data = chosen != nullptr ? arv_zip_get_file(zip, chosen, &size) : nullptr;
    if (data != nullptr)
        xml.assign(static_cast<const char*>(data), size);
    // g_free ignores null, so a missing entry needs no branch. Cleanup comes before the throw
    // below, which would otherwise leak the archive.
    g_free(data);
    arv_zip_free(zip);
    if (chosen == nullptr || xml.empty())
        throw Error("the zipped description " + description.url.name +
                    " holds no readable .xml file");
    return xml;
}

PortRegisters::PortRegisters(PortFunctions functions, PORT_HANDLE port)
    : functions_(std::move(functions)), port_(port)
{
}

void PortRegisters::read(uint64_t address, void* buffer, size_t size)
{
    // GCReadPort overwrites this with the count it moved, so `size` stays untouched for the
    // comparison.
    size_t done = size;
    functions_.verify(functions_.GCReadPort(port_, address, buffer, &done), "GCReadPort");
    if (done != size)
        throw Error(transferText("GCReadPort", size, address, done));
}

void PortRegisters::write(uint64_t address, const void* buffer, size_t size)
{
    size_t done = size;
    functions_.verify(functions_.GCWritePort(port_, address, buffer, &done), "GCWritePort");
    if (done != size)
        throw Error(transferText("GCWritePort", size, address, done));
}

PortNodeMap::PortNodeMap(const PortFunctions& functions, PORT_HANDLE port)
    : registers_(functions, port)
{
    const Description description = fetchDescription(functions, port);
    const std::string xml = descriptionXml(description);
    url_ = description.url;
    // The device refers to registers_, a member built before this body runs and destroyed after
    // the destructor's body has dropped the device.
    device_ = newRegisterDevice(registers_);
    gc_ = arv_gc_new(device_, xml.data(), xml.size());
    if (gc_ == nullptr || arv_gc_get_node(gc_, "Root") == nullptr) {
        // A throwing constructor never reaches the destructor, so both references are released by
        // hand.
        if (gc_ != nullptr)
            g_object_unref(gc_);
        g_object_unref(device_);
        throw Error("the description " + description.url.name +
                    " does not parse as a GenApi node map with a Root category");
    }
}

PortNodeMap::~PortNodeMap()
{
    // The node map goes first, since it was built over the device.
    g_object_unref(gc_);
    g_object_unref(device_);
}

} // namespace genapiport
