// Opening the GenTL module tree step by step, for tests that need a system,
// an interface, a device or a stream. Each step asserts its success; call
// with ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <cstdint>
#include <string>

#include "support/Producer.h"

namespace qztest {

struct Tree {
    GenTL::TL_HANDLE system = nullptr;
    GenTL::IF_HANDLE iface = nullptr;
    GenTL::DEV_HANDLE device = nullptr;
    GenTL::PORT_HANDLE remotePort = nullptr;
    GenTL::DS_HANDLE stream = nullptr;
    std::string deviceId;
};

// GCInitLib and TLOpen.
void openSystem(Tree& tree);
// openSystem, TLOpenInterface("GigE Vision") and IFUpdateDeviceList.
void openInterface(Tree& tree);
// openInterface, then IFOpenDevice of device `index` with `flags`.
void openDevice(Tree& tree, uint32_t index = 0,
                GenTL::DEVICE_ACCESS_FLAGS flags = GenTL::DEVICE_ACCESS_CONTROL);
// openDevice and DevOpenDataStream.
void openStream(Tree& tree, uint32_t deviceIndex = 0);

// The identifier of device `index` of an open interface.
std::string deviceIdAt(GenTL::IF_HANDLE iface, uint32_t index);

// The description a module port serves: its reported file size, read in
// one GCReadPort at its reported address.
std::string readPortDocument(GenTL::PORT_HANDLE port);

} // namespace qztest
