// Enumeration records from the library: the input is cut into 572-byte
// records (the last one zero-padded), preceded by a 2-byte count the list
// reports; then every interface and device query runs on them, and each
// listed device is opened read-only and queried.
#include "FuzzProducer.h"

#include <vector>

namespace {

using namespace GenTL;

// Queries one identifier through the interface first, then through an opened device. Answers are
// checked only for being GenTL codes, so a refused query or open is a normal outcome, as with
// identifiers that match no device.
void deviceQueries(IF_HANDLE iface, const char* id)
{
    char buffer[2048];
    for (DEVICE_INFO_CMD cmd = DEVICE_INFO_ID; cmd <= DEVICE_INFO_TIMESTAMP_FREQUENCY + 1; ++cmd) {
        // Full buffer, one byte, then a null buffer with size 0. The size is in and out, so each
        // call starts from a fresh copy.
        for (size_t given : {sizeof buffer, static_cast<size_t>(1), static_cast<size_t>(0)}) {
            INFO_DATATYPE type = 0;
            size_t size = given;
            qzfuzz::checkCode(GENTL(IFGetDeviceInfo)(iface, id, cmd, &type, given != 0 ? buffer : nullptr, &size));
        }
    }
    DEV_HANDLE device = nullptr;
    const GC_ERROR opened = GENTL(IFOpenDevice)(iface, id, DEVICE_ACCESS_READONLY, &device);
    qzfuzz::checkCode(opened);
    if (opened != GC_ERR_SUCCESS)
        return;
    for (DEVICE_INFO_CMD cmd = DEVICE_INFO_ID; cmd <= DEVICE_INFO_TIMESTAMP_FREQUENCY + 1; ++cmd) {
        INFO_DATATYPE type = 0;
        size_t size = sizeof buffer;
        qzfuzz::checkCode(GENTL(DevGetInfo)(device, cmd, &type, buffer, &size));
    }
    // The device handle itself serves as the port of the local device module.
    for (PORT_INFO_CMD cmd = PORT_INFO_ID; cmd <= PORT_INFO_PORTNAME + 1; ++cmd) {
        INFO_DATATYPE type = 0;
        size_t size = sizeof buffer;
        qzfuzz::checkCode(GENTL(GCGetPortInfo)(device, cmd, &type, buffer, &size));
    }
    size_t size = sizeof buffer;
    qzfuzz::checkCode(GENTL(GCGetPortURL)(device, buffer, &size));
    // The interface outlives this input, so a device left open would carry over into the next one.
    GENTL(DevClose)(device);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static qzfuzz::OpenInterface tree;
    qzfuzz::Input in(data, size);
    // Ranges from 0 to 65535 and is independent of how many records follow, so the two may
    // disagree.
    const uint32_t reported = static_cast<uint32_t>(in.byte()) << 8 | in.byte();
    std::vector<CameraDeviceInfo> records;
    // 600 bytes after the count give two records, the second with 28 input bytes and 544 zeros;
    // input beyond eight records is ignored.
    while (!in.empty() && records.size() < 8) {
        CameraDeviceInfo record;
        std::memset(&record, 0, sizeof record);
        in.take(&record, sizeof record);
        records.push_back(record);
    }
    QZV(QZV_SetEnumRecords)(records.data(), static_cast<uint32_t>(records.size()), reported);
    tree.update();
    uint32_t count = 0;
    qzfuzz::checkCode(GENTL(IFGetNumDevices)(tree.iface, &count));
    // Also asks for the index just past the last; the cap bounds the loop when the count is large.
    for (uint32_t i = 0; i <= count && i < 260; ++i) {
        char id[1024];
        size_t idSize = sizeof id;
        const GC_ERROR r = GENTL(IFGetDeviceID)(tree.iface, i, id, &idSize);
        qzfuzz::checkCode(r);
        size_t small = 4;
        qzfuzz::checkCode(GENTL(IFGetDeviceID)(tree.iface, i, id, &small));
        if (r == GC_ERR_SUCCESS && i < 8) {
            // The four-byte call above shared this buffer, so the identifier is fetched again
            // before use.
            idSize = sizeof id;
            GENTL(IFGetDeviceID)(tree.iface, i, id, &idSize);
            deviceQueries(tree.iface, id);
        }
    }
    // Identifiers that no record produced.
    deviceQueries(tree.iface, "");
    deviceQueries(tree.iface, "QZV-0001");
    return 0;
}
