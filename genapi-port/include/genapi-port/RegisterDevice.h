// An Aravis device whose memory reads and writes go to a RegisterAccess:
// what Aravis's GenApi engine (ArvGc) needs to reach registers it does not
// reach itself, such as those behind a GenTL port.
#ifndef GENAPI_PORT_REGISTER_DEVICE_H
#define GENAPI_PORT_REGISTER_DEVICE_H

#include <arv.h>

#include <cstddef>
#include <cstdint>

namespace genapiport {

class RegisterAccess {
public:
    virtual ~RegisterAccess() = default;
    // Move exactly `size` bytes, or throw a std::exception telling why.
    virtual void read(uint64_t address, void* buffer, size_t size) = 0;
    virtual void write(uint64_t address, const void* buffer, size_t size) = 0;
};

// A new device (one reference) over `access`, which must outlive it. A
// failed transfer is a GError with the address and the exception's text.
ArvDevice* newRegisterDevice(RegisterAccess& access);

} // namespace genapiport

#endif
