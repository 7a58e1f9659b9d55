/*
 * Fills three tables of function pointers through dlopen and dlsym and hands them out as const
 * references. loadApi must return true before a pointer from tl(), cam() or tap() is called, since
 * until then it may be null. Loading stops at the first failure with a message, and pointers
 * resolved so far stay set. The library handles are not closed, which keeps the pointers valid.
 * gentlError reads the producer's table too, to add its text to an error code.
 */
#include "Api.h"

#include <dlfcn.h>

namespace qzbench {

namespace {

GenTLApi gTl;
CameraApi gCam;
TapApi gTap;

// T is deduced from the slot, so the symbol is cast to the type its table declares; a missing one
// leaves the slot null.
template <typename T>
bool resolve(void* library, const char* file, const char* name, T& slot, std::string& error)
{
    slot = reinterpret_cast<T>(dlsym(library, name));
    if (slot == nullptr)
        error = std::string(file) + " does not export " + name;
    return slot != nullptr;
}

} // namespace

bool loadApi(std::string& error)
{
    // The producer's copy beside the tap binds to the tap.
    const char* tapFile = "./benchmark-tap/libQzCameraControl.so";
    void* tapLibrary = dlopen(tapFile, RTLD_NOW | RTLD_LOCAL);
    if (tapLibrary == nullptr) {
        error = std::string("cannot load ") + tapFile + ": " + dlerror();
        return false;
    }
    if (!resolve(tapLibrary, tapFile, "QZB_TapSetStamping", gTap.QZB_TapSetStamping, error) ||
        !resolve(tapLibrary, tapFile, "QZB_TapFrameReturnNs", gTap.QZB_TapFrameReturnNs, error))
        return false;
    // Zero counts as a tap without the camera library behind it, so loading ends before the
    // producer is opened.
    if (gTap.QZB_TapSetStamping(0) == 0) {
        error = std::string(tapFile) + " cannot load ../libQzCameraControl.so";
        return false;
    }
    const char* cti = "./benchmark-tap/QzProducerGEV.cti";
    void* producer = dlopen(cti, RTLD_NOW | RTLD_LOCAL);
    if (producer == nullptr) {
        error = std::string("cannot load ") + cti + ": " + dlerror();
        return false;
    }
#define QZB_RESOLVE(name) \
    if (!resolve(producer, cti, #name, gTl.name, error)) return false;
    QZB_GENTL_FUNCTIONS(QZB_RESOLVE)
#undef QZB_RESOLVE

    // The same instance the producer binds to: the loader recognises the file.
    const char* so = "./libQzCameraControl.so";
    void* camera = dlopen(so, RTLD_NOW | RTLD_LOCAL);
    if (camera == nullptr) {
        error = std::string("cannot load ") + so + ": " + dlerror();
        return false;
    }
// Variadic because the camera operations list passes parameters after each name, while the control
// functions list passes the name alone.
#define QZB_RESOLVE(name, ...) \
    if (!resolve(camera, so, #name, gCam.name, error)) return false;
    QZ_CAMERA_OPERATIONS(QZB_RESOLVE)
    QZB_CONTROL_FUNCTIONS(QZB_RESOLVE)
#undef QZB_RESOLVE
    return true;
}

const GenTLApi& tl() { return gTl; }
const CameraApi& cam() { return gCam; }
const TapApi& tap() { return gTap; }

std::string gentlError(const char* function, GenTL::GC_ERROR code)
{
    std::string message = std::string(function) + " failed: " + std::to_string(code);
    GenTL::GC_ERROR last = 0;
    char text[512] = {};
    size_t size = sizeof text;
    // The null test lets this run before the producer is loaded. size goes in as the capacity of
    // text.
    if (gTl.GCGetLastError != nullptr && gTl.GCGetLastError(&last, text, &size) == GenTL::GC_ERR_SUCCESS &&
        text[0] != '\0')
        message += std::string(" (") + text + ")";
    return message;
}

} // namespace qzbench
