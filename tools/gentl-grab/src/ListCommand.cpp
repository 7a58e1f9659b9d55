/*
 * Implements the list command, which prints tables about GenTL producers. listCommand hands out
 * the command record whose handler, runList, passes the loader a callback that runs listProducer.
 * That function builds a Topology on the producer and prints rows of text with printTable: first
 * the producer itself, then its interfaces, then its devices. A failed info query becomes a dash
 * in its cell, so one missing value does not stop the listing.
 */
#include "Commands.h"
#include "InfoValue.h"
#include "Topology.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace grab {

namespace {

const char* const kUsage =
    "Usage: gentl-grab [--cti PATH] list\n"
    "\n"
    "Shows every producer found (--cti; else the search path, the installed\n"
    "GenTL folder and the one beside the tool: see 'gentl-grab --help'), each\n"
    "with its identity, interfaces and the devices on each,\n"
    "with ID, vendor, model, serial number, user-defined name, access status,\n"
    "timestamp frequency, and the IP and MAC addresses the camera's GigE Vision\n"
    "registers give ('-' where a register does not read; virtual camera i has\n"
    "192.168.100.i+1). The # column is the index that grab, info and the\n"
    "feature commands accept, as is the IP; they use the first producer that\n"
    "loads.\n";

void listProducer(Producer& producer)
{
    Topology topology(producer);

    struct Field {
        TL_INFO_CMD command;
        const char* label;
        Show show;
    };
    // One row per entry, in this order; another property takes just a new line here.
    const Field producerFields[] = {
        {TL_INFO_ID, "ID", Show::Plain},
        {TL_INFO_VENDOR, "Vendor", Show::Plain},
        {TL_INFO_MODEL, "Model", Show::Plain},
        {TL_INFO_VERSION, "Version", Show::Plain},
        {TL_INFO_TLTYPE, "TL type", Show::Plain},
        {TL_INFO_NAME, "File name", Show::Plain},
        {TL_INFO_PATHNAME, "Path", Show::Plain},
        {TL_INFO_DISPLAYNAME, "Display name", Show::Plain},
        {TL_INFO_CHAR_ENCODING, "Encoding", Show::CharEncoding},
        {TL_INFO_GENTL_VER_MAJOR, "GenTL major", Show::Plain},
        {TL_INFO_GENTL_VER_MINOR, "GenTL minor", Show::Plain},
    };
    std::printf("Producer %s\n", producer.path().c_str());
    std::vector<std::vector<std::string>> rows;
    for (const Field& field : producerFields) {
        // The lambda can capture by reference because queryInfo calls it at once, twice at most,
        // and does not keep it.
        const InfoResult info = queryInfo([&](INFO_DATATYPE* type, void* buffer, size_t* size) {
            return producer.TLGetInfo(topology.system(), field.command, type, buffer, size);
        });
        rows.push_back({field.label, info.text(field.show)});
    }
    printTable(rows, "  ");

    const auto& interfaces = topology.interfaces();
    std::printf("\nInterfaces: %zu\n", interfaces.size());
    rows.clear();
    rows.push_back({"#", "ID", "Display name", "TL type", "Devices"});
    for (size_t i = 0; i < interfaces.size(); ++i) {
        const InterfaceEntry& iface = interfaces[i];
        // Asks through the system handle and the interface ID, not the interface's own handle, so
        // an interface that did not open can still be asked.
        auto info = [&](INTERFACE_INFO_CMD command) {
            return queryInfo([&](INFO_DATATYPE* type, void* buffer, size_t* size) {
                       return producer.TLGetInterfaceInfo(topology.system(), iface.id.c_str(),
                                                          command, type, buffer, size);
                   })
                .text();
        };
        // The last cell tells an opened interface without devices, shown as 0, from one that
        // failed to open, shown with its error.
        rows.push_back({std::to_string(i), iface.id, info(INTERFACE_INFO_DISPLAYNAME),
                        info(INTERFACE_INFO_TLTYPE),
                        iface.handle != nullptr ? std::to_string(iface.devices.size())
                                                : "not opened: " + iface.openError});
    }
    printTable(rows, "  ");

    const auto devices = topology.devices();
    std::printf("\nDevices: %zu\n", devices.size());
    rows.clear();
    rows.push_back({"#", "Interface", "ID", "Vendor", "Model", "Serial", "User name", "Access",
                    "Timestamp Hz", "IP address", "MAC address"});
    for (const DeviceEntry* device : devices) {
        auto info = [&](DEVICE_INFO_CMD command, Show show = Show::Plain) {
            return topology.deviceInfo(*device, command).text(show);
        };
        // Nine cells for the first nine headings; the two address cells are appended below, so
        // headings and cells must change together.
        rows.push_back({std::to_string(device->globalIndex),
                        std::to_string(device->interfaceIndex), device->id,
                        info(DEVICE_INFO_VENDOR), info(DEVICE_INFO_MODEL),
                        info(DEVICE_INFO_SERIAL_NUMBER), info(DEVICE_INFO_USER_DEFINED_NAME),
                        info(DEVICE_INFO_ACCESS_STATUS, Show::AccessStatus),
                        info(DEVICE_INFO_TIMESTAMP_FREQUENCY)});
        // After the access status: reading the addresses opens the device.
        const GigeAddress address = topology.gigeAddress(*device);
        rows.back().push_back(address.ip);
        rows.back().push_back(address.mac);
    }
    // Without devices just the count line appears, not a table of headings alone.
    if (!devices.empty())
        printTable(rows, "  ");
    // The topology was built on this producer, so it is closed first, while the producer is still
    // open.
    topology.close();
    producer.close();
}

int runList(const ProducerLoader& load, const ParsedArgs& args)
{
    if (!args.positional.empty())
        throw UsageError("list takes no arguments");
    // Puts a blank line between two listings but not before the first.
    size_t listed = 0;
    load.forEach([&](Producer& producer) {
        if (listed++ > 0)
            std::printf("\n");
        listProducer(producer);
        return true;
    });
    return 0;
}

} // namespace

// Takes two passes, as the padding depends on the widest cell of each column. Rows may differ in
// length; widths count bytes, not characters.
void printTable(const std::vector<std::vector<std::string>>& rows, const std::string& indent)
{
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        if (widths.size() < row.size())
            widths.resize(row.size(), 0);
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows) {
        std::string line = indent;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // In a column 5 wide, a cell of 2 gets 5 - 2 + 2 = 5 spaces. The last cell of a row
            // gets none, which leaves no trailing blanks.
            if (c + 1 < row.size())
                line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        std::printf("%s\n", line.c_str());
    }
}

const Command& listCommand()
{
    // Static, so the returned reference stays valid after the call.
    static const Command command{"list", "show the producers, their interfaces and devices", kUsage,
                                 {}, runList};
    return command;
}

} // namespace grab
