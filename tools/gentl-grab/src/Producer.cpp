/*
 * Loads a producer library, fills one function pointer per entry of GRAB_GENTL_FUNCTIONS and pairs
 * a successful GCInitLib with a single GCCloseLib. The flag initialised_ carries that duty: load
 * sets it, a move hands it on, and close or the destructor uses it up. Failures while loading
 * become ToolError; later calls go through check, which adds the producer's own text and throws
 * GenTLError.
 */
#include "Producer.h"

#include <dlfcn.h>

#include <cstdio>
#include <utility>

#include "FailureText.h"
#include "GenTLErrorName.h"

namespace grab {

namespace {

// "F failed: the producer's reason (GC_ERR_...)", the code once.
std::string describe(const std::string& function, GC_ERROR code, const std::string& text)
{
    const std::string reason = producerReason(function, code, text);
    return function + " failed" + (reason.empty() ? "" : ": " + reason) + codeNote(code);
}

} // namespace

// The order matters: the base class reads `function` before it is moved from, and reason_ is built
// from function_ because the parameter is empty by then. This relies on function_ being declared
// before reason_.
GenTLError::GenTLError(std::string function, GC_ERROR code, std::string producerText)
    : std::runtime_error(describe(function, code, producerText)), function_(std::move(function)),
      code_(code), reason_(producerReason(function_, code, producerText))
{
}

std::string errorName(GC_ERROR code)
{
    if (const char* name = GenTL::errorName(code))
        return name;
    char text[64];
    // The cast prints a negative code as its 32-bit pattern, so -1 would appear as 0xffffffff.
    std::snprintf(text, sizeof text, "%s 0x%08x",
                  code <= GC_ERR_CUSTOM_ID ? "producer-specific code" : "unknown code",
                  static_cast<unsigned>(code));
    return text;
}

Producer Producer::load(const std::string& path)
{
    // A bare file name is a file here, not a name for the library search.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        std::string reason = text != nullptr ? text : "cannot be loaded";
        // dlerror starts with the path, which the caller shows already.
        if (reason.rfind(file + ": ", 0) == 0)
            reason.erase(0, file.size() + 2);
        throw ToolError(reason);
    }
    // A library that fails below is not used further; unloading it would
    // risk threads it started, so it stays mapped.
    Producer producer;
    // initialised_ is still false here, so a throw from any step below destroys this object
    // without calling GCCloseLib.
    producer.path_ = path;
    std::vector<std::string> missing;
// Collects the missing names instead of stopping at the first, so the message can tell a wrong
// library from one that lacks a few functions. A function added to the list is declared, resolved
// and moved without further edits.
#define GRAB_RESOLVE(name)                                                                         \
    producer.name = reinterpret_cast<P##name>(dlsym(handle, #name));                               \
    if (producer.name == nullptr)                                                                  \
        missing.push_back(#name);
    GRAB_GENTL_FUNCTIONS(GRAB_RESOLVE)
#undef GRAB_RESOLVE
    if (!missing.empty()) {
        // Names at most three functions: with five missing, the text lists three "and 2 more
        // functions".
        std::string reason = "not a GenTL producer, it lacks " + missing.front();
        for (size_t i = 1; i < missing.size() && i < 3; ++i)
            reason += ", " + missing[i];
        if (missing.size() > 3)
            reason += " and " + std::to_string(missing.size() - 3) + " more functions";
        throw ToolError(reason);
    }
    const GC_ERROR code = producer.GCInitLib();
    if (code != GC_ERR_SUCCESS)
        throw ToolError(describe("GCInitLib", code, producer.lastErrorText(code)));
    // Set only after GCInitLib succeeded, since from here on the library must be closed.
    producer.initialised_ = true;
    return producer;
}

// Clearing the flag in `other` leaves one object responsible for GCCloseLib; otherwise both
// destructors would call it.
Producer::Producer(Producer&& other) noexcept
    : path_(std::move(other.path_)), initialised_(std::exchange(other.initialised_, false))
{
#define GRAB_MOVE(name) name = other.name;
    GRAB_GENTL_FUNCTIONS(GRAB_MOVE)
#undef GRAB_MOVE
}

// The result is dropped because a destructor must not throw; call close() first where a failure
// should be reported.
Producer::~Producer()
{
    if (initialised_)
        GCCloseLib();
}

void Producer::close()
{
    if (!initialised_)
        return;
    // Cleared before the call, so that if check throws, the destructor does not close the library
    // a second time. A repeated close() returns early.
    initialised_ = false;
    check(GCCloseLib(), "GCCloseLib");
}

std::string Producer::lastErrorText(GC_ERROR code) const
{
    // The producer's text for the call that just failed on this thread.
    std::string text;
    GC_ERROR lastCode = GC_ERR_SUCCESS;
    std::vector<char> buffer(1024, '\0');
    size_t size = buffer.size();
    if (GCGetLastError != nullptr &&
        GCGetLastError(&lastCode, buffer.data(), &size) == GC_ERR_SUCCESS) {
        // Ends the text even if the producer filled all 1024 bytes without a terminator.
        buffer.back() = '\0';
        text = buffer.data();
        // A differing code suggests the text belongs to another call, so the message says so. If
        // GCGetLastError itself fails, the text stays empty.
        if (lastCode != code)
            text += "; its last error code is " + errorName(lastCode) + ", not the one returned";
    }
    return text;
}

// Call it directly after the producer function, on the same thread: another producer call in
// between could replace the last error that is read here.
void Producer::check(GC_ERROR code, const char* function) const
{
    if (code != GC_ERR_SUCCESS)
        throw GenTLError(function, code, lastErrorText(code));
}

} // namespace grab
