// A GenApi node map of one GenTL port: the description of the port's first
// URL (unpacked when zipped) parsed by Aravis's GenApi engine, over a device
// whose every register access is a GCReadPort / GCWritePort of that port.
#ifndef GENAPI_PORT_PORT_NODE_MAP_H
#define GENAPI_PORT_PORT_NODE_MAP_H

#include <genapi-port/Description.h>
#include <genapi-port/RegisterDevice.h>

#include <arv.h>

#include <string>

namespace genapiport {

// The XML of a description, unpacked from its first .xml file when it is a
// zip archive. Throws Error when a zipped one holds none.
std::string descriptionXml(const Description& description);

// A port's registers: GCReadPort and GCWritePort, failed calls as
// `functions.check` tells them, a short transfer an Error.
class PortRegisters : public RegisterAccess {
public:
    PortRegisters(PortFunctions functions, GenTL::PORT_HANDLE port);
    void read(uint64_t address, void* buffer, size_t size) override;
    void write(uint64_t address, const void* buffer, size_t size) override;

private:
    PortFunctions functions_;
    GenTL::PORT_HANDLE port_;
};

class PortNodeMap {
public:
    // Reads the description and builds the node map; throws Error when the
    // description cannot be had or does not parse as a node map with a
    // Root category, and what `functions.check` throws for a failed call.
    // The engine keeps Aravis's default range and access checks.
    PortNodeMap(const PortFunctions& functions, GenTL::PORT_HANDLE port);
    PortNodeMap(const PortNodeMap&) = delete;
    PortNodeMap& operator=(const PortNodeMap&) = delete;
    ~PortNodeMap();

    ArvGc* gc() const { return gc_; }
    const DescriptionUrl& url() const { return url_; }

private:
    PortRegisters registers_;
    DescriptionUrl url_;
    ArvDevice* device_ = nullptr;
    ArvGc* gc_ = nullptr;
};

} // namespace genapiport

#endif
