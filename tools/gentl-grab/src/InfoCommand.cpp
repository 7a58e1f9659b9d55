/*
 * Implements the info command, which either prints what a device, its remote port and its
 * description URLs report, or carries out the requested register and description actions.
 * runInfo() parses the numbers in the arguments, then opens producer, topology and device in that
 * order and closes them in reverse. The actions share one remote port and run in command-line
 * order, so a read can show the effect of an earlier write. Failed register accesses go through
 * checkRegisterAccess(), which probes the camera to explain the error.
 */
#include "Commands.h"
#include "Description.h"
#include "DeviceOpen.h"
#include "FailureText.h"
#include "InfoValue.h"
#include "Topology.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace grab {

namespace {

// A new action needs an entry here, in the option table of infoCommand() and in both loops of
// runInfo().
const char* const kUsage =
    "Usage: gentl-grab [--cti PATH] info DEVICE [--xml FILE] [--read ADDR[:LEN]]...\n"
    "                  [--write ADDR=VALUE]... [--little-endian] [--bytes]\n"
    "\n"
    "Without actions, shows the device's information, its remote port's\n"
    "information and its GenApi description URL (file name, address, size).\n"
    "\n"
    "Actions (run in the order given; the information is then not shown):\n"
    "  --xml FILE          save the camera's GenApi description, read through\n"
    "                      the remote port; a zipped one is saved as FILE.zip\n"
    "  --read ADDR[:LEN]   read LEN bytes (default 4) of the remote port\n"
    "  --write ADDR=VALUE  write VALUE as one 32-bit word (opens with control access)\n"
    "  --little-endian     words are little-endian (default big-endian, as GigE Vision)\n"
    "  --bytes             show --read data as bytes instead of 32-bit words\n"
    "\n"
    "DEVICE is an index from 'gentl-grab list', an IP address, a device ID, serial number,\n"
    "user-defined name or display name, or INTERFACE:DEVICE with the interface\n"
    "given by index or ID. Numbers are decimal or 0x-prefixed hexadecimal.\n";

// Fetches the whole description before opening the file, so a fetch that throws leaves an existing
// file untouched.
void saveDescription(const Producer& producer, PORT_HANDLE port, const std::string& file)
{
    const Description description = fetchDescription(producer, port);
    const bool zipped = description.zipped;
    // The length test keeps size() - 4 from wrapping on short names. For zipped data, camera.xml
    // becomes camera.xml.zip while camera.zip stays as given; data that is not zipped is written
    // under the given name.
    const bool named = file.size() >= 4 && file.compare(file.size() - 4, 4, ".zip") == 0;
    const std::string path = zipped && !named ? file + ".zip" : file;
    std::ofstream out(path, std::ios::binary);
    out.write(description.data.data(), static_cast<std::streamsize>(description.data.size()));
    // Closing flushes the stream and records a failure in its state, so the one test below covers
    // opening, writing and closing.
    out.close();
    if (!out)
        throw ToolError("cannot write " + path + ": " + std::strerror(errno));
    std::printf("saved %zu bytes of %s to %s\n", description.data.size(),
                description.url.name.c_str(), path.c_str());
}

// Why a register access failed: a read of the same bytes and of the first
// bootstrap register tell an unmapped or refused register from a camera that
// no longer answers.
RegisterProbe probeRegisters(const Producer& producer, PORT_HANDLE port, uint64_t address,
                             size_t length, bool write)
{
    unsigned char word[4];
    size_t size = sizeof word;
    // Four bytes at address 0 serve as the sign of life. If even these cannot be read, the
    // requested address is not to blame.
    if (producer.GCReadPort(port, 0, word, &size) != GC_ERR_SUCCESS)
        return RegisterProbe::CameraGone;
    // A failed read needs no second try: the camera answers elsewhere, so the address itself is
    // the problem.
    if (!write)
        return RegisterProbe::Unmapped;
    // For a failed write, reading the same bytes tells a register that exists but refused the
    // write from one that cannot be reached at all.
    std::vector<unsigned char> data(length);
    size = data.size();
    return producer.GCReadPort(port, address, data.data(), &size) == GC_ERR_SUCCESS
               ? RegisterProbe::Readable
               : RegisterProbe::Unmapped;
}

// Throws a ToolError telling what a failed register access means.
void checkRegisterAccess(const Producer& producer, PORT_HANDLE port, GC_ERROR code,
                         const char* function, uint64_t address, size_t length, bool write)
{
    // Takes the result code of a call already made. The probes cost extra reads on the device, so
    // they run only once check() has thrown; a success returns without touching the port again.
    try {
        producer.check(code, function);
    } catch (const GenTLError& error) {
        throw ToolError(registerFailure(write, address, length, code, error.reason(),
                                        probeRegisters(producer, port, address, length, write)));
    }
}

void readRegisters(const Producer& producer, PORT_HANDLE port, const std::string& request,
                   bool littleEndian, bool asBytes)
{
    // Without a colon, substr(0, npos) takes the whole text as the address and the length is 4.
    // "0x938:8" means 8 bytes from 0x938, "0x938" means 4.
    const auto colon = request.find(':');
    const uint64_t address = parseUnsigned(request.substr(0, colon), "address");
    const uint64_t length =
        colon == std::string::npos ? 4 : parseUnsigned(request.substr(colon + 1), "length");
    // Checked before the buffer is allocated. The limit of 16 MiB also fits a 32-bit size_t, so
    // the cast below loses nothing.
    if (length == 0 || length > (1u << 24))
        throw UsageError("read length must be 1 to 16777216 bytes");
    std::vector<unsigned char> data(static_cast<size_t>(length));
    size_t size = data.size();
    checkRegisterAccess(producer, port, producer.GCReadPort(port, address, data.data(), &size),
                        "GCReadPort", address, data.size(), false);
    // The call stores in size how many bytes it delivered. Cutting to that avoids printing unread
    // zeros, and the minimum keeps a larger reported count from growing the buffer.
    data.resize(std::min(size, data.size()));

    if (asBytes) {
        for (size_t line = 0; line < data.size(); line += 16) {
            std::string hexPart;
            std::string textPart;
            // Each byte takes three characters, so a full line fills the 48 columns of the format.
            // A shorter last line is padded, which keeps the text column aligned.
            for (size_t i = line; i < line + 16 && i < data.size(); ++i) {
                char pair[4];
                std::snprintf(pair, sizeof pair, "%02x ", data[i]);
                hexPart += pair;
                // data holds unsigned char, so the value passed to isprint is not negative even
                // for bytes above 0x7F.
                textPart += std::isprint(data[i]) ? static_cast<char>(data[i]) : '.';
            }
            std::printf("%s: %-48s %s\n", hex(address + line, 8).c_str(), hexPart.c_str(),
                        textPart.c_str());
        }
        return;
    }
    for (size_t offset = 0; offset < data.size(); offset += 4) {
        const size_t count = std::min<size_t>(4, data.size() - offset);
        std::string value;
        if (count == 4) {
            uint32_t word = 0;
            for (size_t i = 0; i < 4; ++i) {
                // Picks the most significant byte first in either order. Bytes 12 34 56 78 print
                // as 0x12345678 in big-endian; with littleEndian set the index runs 3, 2, 1, 0 and
                // gives 0x78563412.
                const unsigned char byte = data[offset + (littleEndian ? 3 - i : i)];
                word = (word << 8) | byte;
            }
            value = hex(word, 8) + "  " + std::to_string(word);
        } else {
            // One to three bytes left at the end do not make a word, so they are printed as plain
            // hex in memory order. A read of 6 bytes gives one word and one line of two bytes.
            for (size_t i = 0; i < count; ++i) {
                char pair[4];
                std::snprintf(pair, sizeof pair, "%02x", data[offset + i]);
                value += pair;
            }
        }
        std::printf("%s: %s\n", hex(address + offset, 8).c_str(), value.c_str());
    }
}

// Writes exactly one 32-bit word, laid out by hand so that the result does not depend on the byte
// order of the machine running the tool.
void writeRegister(const Producer& producer, PORT_HANDLE port, const std::string& request,
                   bool littleEndian)
{
    const auto equals = request.find('=');
    if (equals == std::string::npos)
        throw UsageError("--write needs ADDR=VALUE, got '" + request + "'");
    const uint64_t address = parseUnsigned(request.substr(0, equals), "address");
    const uint64_t value = parseUnsigned(request.substr(equals + 1), "value");
    // parseUnsigned yields 64 bits, so a larger value is refused here; the shifts below would
    // silently drop its upper half.
    if (value > 0xFFFFFFFFu)
        throw UsageError("value '" + request.substr(equals + 1) + "' does not fit 32 bits");
    unsigned char data[4];
    for (size_t i = 0; i < 4; ++i) {
        // For 0x12345678 the big-endian shifts are 24, 16, 8, 0, giving 12 34 56 78; little-endian
        // runs them the other way and gives 78 56 34 12.
        const unsigned shift = 8 * static_cast<unsigned>(littleEndian ? i : 3 - i);
        data[i] = static_cast<unsigned char>(value >> shift);
    }
    size_t size = sizeof data;
    checkRegisterAccess(producer, port, producer.GCWritePort(port, address, data, &size),
                        "GCWritePort", address, sizeof data, true);
    // A call can report success and still have written less, which would leave the register partly
    // changed, so the count is checked as well.
    if (size != sizeof data)
        throw ToolError("GCWritePort wrote " + std::to_string(size) + " of 4 bytes");
    std::printf("%s: wrote %s\n", hex(address, 8).c_str(), hex(value, 8).c_str());
}

// Prints three sections: device, remote port, description URLs. Each table is collected in rows
// and printed as a whole, so an exception while collecting loses just the table in progress.
void printInformation(const Producer& producer, const DeviceEntry& entry,
                      const OpenDevice& device, PORT_HANDLE port)
{
    struct DeviceField {
        DEVICE_INFO_CMD command;
        const char* label;
        Show show;
    };
    const DeviceField deviceFields[] = {
        {DEVICE_INFO_ID, "ID", Show::Plain},
        {DEVICE_INFO_VENDOR, "Vendor", Show::Plain},
        {DEVICE_INFO_MODEL, "Model", Show::Plain},
        {DEVICE_INFO_TLTYPE, "TL type", Show::Plain},
        {DEVICE_INFO_DISPLAYNAME, "Display name", Show::Plain},
        {DEVICE_INFO_ACCESS_STATUS, "Access status", Show::AccessStatus},
        {DEVICE_INFO_USER_DEFINED_NAME, "User-defined name", Show::Plain},
        {DEVICE_INFO_SERIAL_NUMBER, "Serial number", Show::Plain},
        {DEVICE_INFO_VERSION, "Version", Show::Plain},
        {DEVICE_INFO_TIMESTAMP_FREQUENCY, "Timestamp frequency", Show::Plain},
    };
    std::printf("Device %zu (interface %zu)\n", entry.globalIndex, entry.interfaceIndex);
    std::vector<std::vector<std::string>> rows;
    for (const DeviceField& field : deviceFields)
        rows.push_back({field.label, device.info(field.command).text(field.show)});
    uint32_t streams = 0;
    // A failed count is shown as "-" rather than thrown, so the remaining information still
    // appears. The loop below tests the same code and is then skipped.
    const GC_ERROR streamCode = producer.DevGetNumDataStreams(device.handle(), &streams);
    rows.push_back({"Data streams", streamCode == GC_ERR_SUCCESS ? std::to_string(streams) : "-"});
    for (uint32_t i = 0; streamCode == GC_ERR_SUCCESS && i < streams; ++i) {
        std::string id;
        // An ID that cannot be read gets a "-" too and does not stop the other streams.
        const GC_ERROR code = queryString(
            [&](char* text, size_t* size) {
                return producer.DevGetDataStreamID(device.handle(), i, text, size);
            },
            id);
        rows.push_back({"  stream " + std::to_string(i), code == GC_ERR_SUCCESS ? id : "-"});
    }
    printTable(rows, "  ");

    struct PortField {
        PORT_INFO_CMD command;
        const char* label;
    };
    const PortField portFields[] = {
        {PORT_INFO_ID, "ID"},
        {PORT_INFO_VENDOR, "Vendor"},
        {PORT_INFO_MODEL, "Model"},
        {PORT_INFO_TLTYPE, "TL type"},
        {PORT_INFO_MODULE, "Module"},
        {PORT_INFO_LITTLE_ENDIAN, "Little-endian"},
        {PORT_INFO_BIG_ENDIAN, "Big-endian"},
        {PORT_INFO_ACCESS_READ, "Readable"},
        {PORT_INFO_ACCESS_WRITE, "Writable"},
        {PORT_INFO_ACCESS_NA, "Not available"},
        {PORT_INFO_ACCESS_NI, "Not implemented"},
        {PORT_INFO_VERSION, "Version"},
        {PORT_INFO_PORTNAME, "Port name"},
    };
    std::printf("\nRemote port\n");
    // The vector is reused for the next table, so it has to be emptied or the device rows would be
    // printed again.
    rows.clear();
    for (const PortField& field : portFields) {
        const InfoResult info = queryInfo([&](INFO_DATATYPE* type, void* buffer, size_t* size) {
            return producer.GCGetPortInfo(port, field.command, type, buffer, size);
        });
        rows.push_back({field.label, info.text()});
    }
    printTable(rows, "  ");

    uint32_t urls = 0;
    // Unlike the stream count, a failure here throws. The device and port tables have been printed
    // by then.
    producer.check(producer.GCGetNumPortURLs(port, &urls), "GCGetNumPortURLs");
    std::printf("\nDescription URLs: %u\n", urls);
    struct UrlField {
        URL_INFO_CMD command;
        const char* label;
        Show show;
    };
    const UrlField urlFields[] = {
        {URL_INFO_URL, "URL", Show::Plain},
        {URL_INFO_SCHEME, "Scheme", Show::UrlScheme},
        {URL_INFO_FILENAME, "File name", Show::Plain},
        {URL_INFO_FILE_REGISTER_ADDRESS, "Address", Show::Hex},
        {URL_INFO_FILE_SIZE, "Size", Show::Plain},
        {URL_INFO_SCHEMA_VER_MAJOR, "Schema major", Show::Plain},
        {URL_INFO_SCHEMA_VER_MINOR, "Schema minor", Show::Plain},
        {URL_INFO_FILE_VER_MAJOR, "File major", Show::Plain},
        {URL_INFO_FILE_VER_MINOR, "File minor", Show::Plain},
        {URL_INFO_FILE_VER_SUBMINOR, "File subminor", Show::Plain},
        {URL_INFO_FILE_SHA1_HASH, "SHA1", Show::Plain},
    };
    for (uint32_t u = 0; u < urls; ++u) {
        rows.clear();
        for (const UrlField& field : urlFields) {
            const InfoResult info = queryInfo([&](INFO_DATATYPE* type, void* buffer,
                                                  size_t* size) {
                return producer.GCGetPortURLInfo(port, u, field.command, type, buffer, size);
            });
            // The Show value selects how a raw value is turned into text, so an address can appear
            // in hexadecimal and a scheme by name.
            rows.push_back({field.label, info.text(field.show)});
        }
        std::printf("  URL %u\n", u);
        printTable(rows, "    ");
    }
}

int runInfo(const ProducerLoader& load, const ParsedArgs& args)
{
    // Wrong usage is reported before the producer is loaded.
    if (args.positional.size() != 1)
        throw UsageError("info needs exactly one DEVICE");
    // Both switches are read once for the whole run, so they affect every --read, and
    // --little-endian every --write, wherever they stand on the command line.
    const bool littleEndian = args.has("--little-endian");
    const bool asBytes = args.has("--bytes");
    bool actions = false;
    for (const auto& option : args.options) {
        if (option.first == "--xml" || option.first == "--read" || option.first == "--write")
            actions = true;
        // Check every number before anything touches the device.
        if (option.first == "--read") {
            const auto colon = option.second.find(':');
            // The parsed number is thrown away; the call matters for the error it raises on bad
            // text. The actions parse the same text again when they run.
            parseUnsigned(option.second.substr(0, colon), "address");
            if (colon != std::string::npos)
                parseUnsigned(option.second.substr(colon + 1), "length");
        } else if (option.first == "--write") {
            const auto equals = option.second.find('=');
            if (equals == std::string::npos)
                throw UsageError("--write needs ADDR=VALUE, got '" + option.second + "'");
            parseUnsigned(option.second.substr(0, equals), "address");
            parseUnsigned(option.second.substr(equals + 1), "value");
        }
    }

    Producer producer = load();
    Topology topology(producer);
    const DeviceEntry& entry = topology.select(args.positional.front());
    // One access mode covers the whole run: a single --write makes the earlier reads use control
    // access as well. Without it the device is opened read-only.
    const std::unique_ptr<OpenDevice> opened = openDevice(
        producer, topology, entry,
        args.has("--write") ? DEVICE_ACCESS_CONTROL : DEVICE_ACCESS_READONLY);
    OpenDevice& device = *opened;
    const PORT_HANDLE port = device.remotePort();

    if (!actions)
        printInformation(producer, entry, device, port);
    // Walks the options in the order they were typed. An action that fails throws and ends the
    // loop: later ones do not run, and writes already made stay in the camera.
    for (const auto& option : args.options) {
        if (option.first == "--xml")
            saveDescription(producer, port, option.second);
        else if (option.first == "--read")
            readRegisters(producer, port, option.second, littleEndian, asBytes);
        else if (option.first == "--write")
            writeRegister(producer, port, option.second, littleEndian);
    }
    // Closed in reverse order of opening, because the device was opened through the topology and
    // the topology through the producer.
    device.close();
    topology.close();
    producer.close();
    return 0;
}

} // namespace

// The command is built on the first call and lives until the program ends, so the returned
// reference stays valid. In the option table, true marks options that take a value.
const Command& infoCommand()
{
    static const Command command{
        "info", "show a device, its port and description; read or write registers", kUsage,
        {{"--xml", true},
         {"--read", true},
         {"--write", true},
         {"--little-endian", false},
         {"--bytes", false}},
        runInfo};
    return command;
}

} // namespace grab
