// The built-in register descriptions of the producer's modules, embedded at
// build time: "QzSystem.xml" and "QzInterface.xml" beside this header,
// "QzDevice.xml" in src/device and "QzStream.xml" in src/stream. Their bytes
// are not NUL-terminated; each length is the _size value.
#pragma once

#include <cstddef>

extern const unsigned char qzSystemDescription[];
extern const std::size_t qzSystemDescription_size;
extern const unsigned char qzInterfaceDescription[];
extern const std::size_t qzInterfaceDescription_size;
extern const unsigned char qzDeviceDescription[];
extern const std::size_t qzDeviceDescription_size;
extern const unsigned char qzStreamDescription[];
extern const std::size_t qzStreamDescription_size;
