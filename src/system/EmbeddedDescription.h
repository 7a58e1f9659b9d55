// The built-in register descriptions "QzSystem.xml" (system module) and
// "QzInterface.xml" (interface module), embedded in the producer at build
// time from the files of those names beside this header. Their bytes are not
// NUL-terminated; each length is the _size value.
#pragma once

#include <cstddef>

extern const unsigned char qzSystemDescription[];
extern const std::size_t qzSystemDescription_size;
extern const unsigned char qzInterfaceDescription[];
extern const std::size_t qzInterfaceDescription_size;
