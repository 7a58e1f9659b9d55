// An Aravis device whose memory reads and writes are GCReadPort and
// GCWritePort of one GenTL port: what Aravis's GenApi engine needs to reach
// a module's registers through the producer.
#ifndef GENTL_GRAB_ARV_PORT_DEVICE_H
#define GENTL_GRAB_ARV_PORT_DEVICE_H

#include "Producer.h"

#include <arv.h>

namespace grab {

struct PortAccess {
    const Producer* producer = nullptr;
    PORT_HANDLE port = nullptr;
};

// A new device (one reference) over `access`, which must outlive it. A failed
// or short transfer is a GError naming the port function and the producer's text.
ArvDevice* newPortDevice(const PortAccess* access);

} // namespace grab

#endif
