/*
 * Registers a small GObject subclass of ArvDevice that forwards memory reads and writes to a
 * RegisterAccess. Aravis calls the class's read_memory or write_memory, both of which end in
 * genapiPortTransfer, where a C++ exception becomes a GError.
 */
#include <genapi-port/RegisterDevice.h>

#include <exception>

extern "C" {

// GObject casts between parent and child by address, so `parent` must stay the first member.
typedef struct {
    ArvDevice parent;
    genapiport::RegisterAccess* access;
} GenApiPortDevice;

typedef struct {
    ArvDeviceClass parent_class;
} GenApiPortDeviceClass;

// Generates genapi_port_device_get_type and expects init functions with exactly this prefix.
G_DEFINE_TYPE(GenApiPortDevice, genapi_port_device, ARV_TYPE_DEVICE)

static gboolean genapiPortTransfer(ArvDevice* device, guint64 address, guint32 size, void* buffer,
                                   GError** error, bool write)
{
    genapiport::RegisterAccess* access = reinterpret_cast<GenApiPortDevice*>(device)->access;
    // The callers are C code, which an exception must not unwind through.
    try {
        if (write)
            access->write(address, buffer, size);
        else
            access->read(address, buffer, size);
        return TRUE;
    } catch (const std::exception& failure) {
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR,
                    "register 0x%" G_GINT64_MODIFIER "x: %s", address, failure.what());
    }
    return FALSE;
}

static gboolean genapiPortRead(ArvDevice* device, guint64 address, guint32 size, void* buffer,
                               GError** error)
{
    return genapiPortTransfer(device, address, size, buffer, error, false);
}

static gboolean genapiPortWrite(ArvDevice* device, guint64 address, guint32 size, void* buffer,
                                GError** error)
{
    return genapiPortTransfer(device, address, size, buffer, error, true);
}

static void genapi_port_device_init(GenApiPortDevice* self)
{
    // Stays null until newRegisterDevice sets it, so a device made by g_object_new alone cannot
    // transfer.
    self->access = nullptr;
}

static void genapi_port_device_class_init(GenApiPortDeviceClass* type)
{
    // Set once per class, not per device; the target differs through `access`.
    ARV_DEVICE_CLASS(type)->read_memory = genapiPortRead;
    ARV_DEVICE_CLASS(type)->write_memory = genapiPortWrite;
}

} // extern "C"

namespace genapiport {

ArvDevice* newRegisterDevice(RegisterAccess& access)
{
    auto* device =
        static_cast<GenApiPortDevice*>(g_object_new(genapi_port_device_get_type(), nullptr));
    device->access = &access;
    return ARV_DEVICE(device);
}

} // namespace genapiport
