// The camera's description location as the library hands it over: the first
// URL register of a GigE camera, or the manifest of a USB3 camera, built into
// the remote port's URL and queried.
//
// Input: byte 0 selects the transport (even: GigE, the rest of the input is
// the register; odd: USB3, then 8 bytes of table address and the bytes mapped
// there: entry count, entries).
#include "FuzzProducer.h"

namespace {

using namespace GenTL;

CameraDeviceInfo usb3Record()
{
    CameraDeviceInfo info;
    std::memset(&info, 0, sizeof info);
    info.tlayerType = QZ_CAMERA_TLAYER_USB3;
    std::memcpy(info.usb3IdPart1, "U", 1);
    std::memcpy(info.usb3IdPart2, "Cam", 3);
    std::memcpy(info.usb3IdPart3, "QZV-0001", 8); // binds to camera 0
    return info;
}

void queryUrl(PORT_HANDLE port)
{
    char text[1024];
    size_t size = sizeof text;
    qzfuzz::checkCode(GENTL(GCGetPortURL)(port, text, &size));
    for (URL_INFO_CMD cmd = URL_INFO_URL; cmd <= URL_INFO_FILENAME + 1; ++cmd) {
        INFO_DATATYPE type = 0;
        size = sizeof text;
        qzfuzz::checkCode(GENTL(GCGetPortURLInfo)(port, 0, cmd, &type, text, &size));
        size = 3;
        qzfuzz::checkCode(GENTL(GCGetPortURLInfo)(port, 0, cmd, &type, text, &size));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static qzfuzz::OpenInterface tree;
    qzfuzz::Input in(data, size);
    const bool usb3 = (in.byte() & 1) != 0;
    // Fresh registers and mappings for every input.
    if (QZV(QZV_Reset)() != 0)
        qzfuzz::giveUp("QZV_Reset");
    if (usb3) {
        const CameraDeviceInfo record = usb3Record();
        QZV(QZV_SetEnumRecords)(&record, 1, 1);
        unsigned char table[8] = {};
        in.take(table, sizeof table);
        uint64_t address = 0;
        std::memcpy(&address, table, sizeof address);
        QZV(QZV_MapMemory)(0, 0x1D0, table, sizeof table);
        unsigned char manifest[8 + 64 * 2] = {};
        const size_t n = in.take(manifest, sizeof manifest);
        if (n != 0)
            QZV(QZV_MapMemory)(0, address, manifest, n);
    } else {
        unsigned char reg[QZV_URL_LENGTH] = {};
        const size_t n = in.take(reg, sizeof reg);
        QZV(QZV_SetFirstUrl)(0, reg, n);
    }
    tree.update();
    char id[256] = {};
    size_t idSize = sizeof id;
    if (GENTL(IFGetDeviceID)(tree.iface, 0, id, &idSize) != GC_ERR_SUCCESS)
        qzfuzz::giveUp("IFGetDeviceID");
    DEV_HANDLE device = nullptr;
    if (GENTL(IFOpenDevice)(tree.iface, id, DEVICE_ACCESS_READONLY, &device) != GC_ERR_SUCCESS)
        qzfuzz::giveUp("IFOpenDevice");
    PORT_HANDLE port = nullptr;
    if (GENTL(DevGetPort)(device, &port) != GC_ERR_SUCCESS)
        qzfuzz::giveUp("DevGetPort");
    queryUrl(port);
    // A second round answers from the built state or tries the build again.
    queryUrl(device);
    GENTL(DevClose)(device);
    return 0;
}
