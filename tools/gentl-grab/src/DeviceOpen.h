// Opening the chosen device, with a failure told in words: a camera in use
// by another program is told apart from one that refuses access.
#ifndef GENTL_GRAB_DEVICE_OPEN_H
#define GENTL_GRAB_DEVICE_OPEN_H

#include "Topology.h"

#include <memory>

namespace grab {

// Throws ToolError "cannot open device N: ..." when IFOpenDevice fails.
std::unique_ptr<OpenDevice> openDevice(const Producer& producer, const Topology& topology,
                                       const DeviceEntry& entry, DEVICE_ACCESS_FLAGS mode);

} // namespace grab

#endif
