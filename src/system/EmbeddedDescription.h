// The built-in register description "QzInterface.xml", embedded in the
// producer at build time from the file of that name beside this header. Its
// bytes are not NUL-terminated; its length is the _size value.
#pragma once

#include <cstddef>

extern const unsigned char qzInterfaceDescription[];
extern const std::size_t qzInterfaceDescription_size;
