/*
 * Lets Aravis read and write registers through a GenTL port by subclassing ArvDevice in plain
 * GObject style. The class setup installs two memory functions, and both end in one shared
 * transfer that calls the producer and turns each failure into a GError. newPortDevice creates the
 * object and then attaches the borrowed port access, which has to happen before the first
 * transfer.
 */
#include "ArvPortDevice.h"

#include <exception>

extern "C" {

typedef struct {
    // The parent comes first, so a pointer to the ArvDevice is also a pointer to this struct; the
    // cast in grabPortTransfer relies on it.
    ArvDevice parent;
    const grab::PortAccess* access;
} GrabPortDevice;

typedef struct {
    ArvDeviceClass parent_class;
} GrabPortDeviceClass;

G_DEFINE_TYPE(GrabPortDevice, grab_port_device, ARV_TYPE_DEVICE)

static gboolean grabPortTransfer(ArvDevice* device, guint64 address, guint32 size, void* buffer,
                                 GError** error, bool write)
{
    const grab::PortAccess* access = reinterpret_cast<GrabPortDevice*>(device)->access;
    const char* function = write ? "GCWritePort" : "GCReadPort";
    // Passed as the requested length and overwritten with the bytes actually moved.
    size_t done = size;
    // The caller is C code, which an exception must not unwind through, so what check throws
    // becomes a GError below.
    try {
        const grab::Producer& producer = *access->producer;
        producer.check(write ? producer.GCWritePort(access->port, address, buffer, &done)
                             : producer.GCReadPort(access->port, address, buffer, &done),
                       function);
        // Success with fewer bytes is still a failure: 2 of 4 bytes read gives FALSE and an error
        // with both numbers.
        if (done == size)
            return TRUE;
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR,
                    "%s of %u bytes at 0x%" G_GINT64_MODIFIER "x moved %zu bytes", function,
                    size, address, done);
    } catch (const std::exception& failure) {
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR,
                    "register 0x%" G_GINT64_MODIFIER "x: %s", address, failure.what());
    }
    return FALSE;
}

static gboolean grabPortRead(ArvDevice* device, guint64 address, guint32 size, void* buffer,
                             GError** error)
{
    return grabPortTransfer(device, address, size, buffer, error, false);
}

static gboolean grabPortWrite(ArvDevice* device, guint64 address, guint32 size, void* buffer,
                              GError** error)
{
    return grabPortTransfer(device, address, size, buffer, error, true);
}

static void grab_port_device_init(GrabPortDevice* self)
{
    self->access = nullptr;
}

static void grab_port_device_class_init(GrabPortDeviceClass* type)
{
    ARV_DEVICE_CLASS(type)->read_memory = grabPortRead;
    ARV_DEVICE_CLASS(type)->write_memory = grabPortWrite;
}

} // extern "C"

namespace grab {

ArvDevice* newPortDevice(const PortAccess* access)
{
    auto* device = static_cast<GrabPortDevice*>(g_object_new(grab_port_device_get_type(), nullptr));
    // Only the pointer is stored, and nothing here frees it with the device.
    device->access = access;
    return ARV_DEVICE(device);
}

} // namespace grab
