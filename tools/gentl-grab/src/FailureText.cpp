/*
 * Builds one-line failure messages from a GenTL code, the producer's own text and what the caller
 * found out beforehand. Each message puts the plain meaning first, then the reason where there is
 * one, then the code from codeNote(). The functions keep no state and make no GenTL calls, so
 * probing the camera or asking the access status is up to the caller. cameraSilent() decides for
 * the open and feature messages whether the camera is described as not answering.
 */
#include "FailureText.h"

#include "GenTLErrorName.h"

#include <cstdio>

namespace grab {

using namespace GenTL;

namespace {

// ": reason" where there is one.
std::string because(const std::string& reason)
{
    // An empty reason adds nothing, so no message is left with a dangling colon.
    return reason.empty() ? std::string() : ": " + reason;
}

// Pads to eight digits and grows beyond them for wider addresses: 0xd00 gives 0x00000d00.
std::string hexAddress(uint64_t address)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(address));
    return text;
}

} // namespace

std::string codeNote(GC_ERROR code)
{
    if (const char* name = GenTL::errorName(code))
        return std::string(" (") + name + ")";
    char text[48];
    // The cast prints a negative code as its 32-bit pattern, so -1 reads 0xffffffff.
    std::snprintf(text, sizeof text, " (code 0x%08x)", static_cast<unsigned>(code));
    return text;
}

// Rebuilds the echo a producer may put first and cuts it off only on an exact match. With
// IFOpenDevice and -1005, "IFOpenDevice failed: GC_ERR_ACCESS_DENIED (-1005): held" becomes
// "held". A text that is only the echo becomes empty, so because() later adds nothing.
std::string producerReason(const std::string& function, GC_ERROR code, const std::string& text)
{
    const char* name = GenTL::errorName(code);
    const std::string echo = function + " failed: " + (name != nullptr ? name : "") + " (" +
                             std::to_string(code) + ")";
    // A code without a name has no echo to compare with, and a text shorter than the echo cannot
    // match; both come back unchanged.
    if (name == nullptr || text.compare(0, echo.size(), echo) != 0)
        return text;
    std::string rest = text.substr(echo.size());
    if (rest.compare(0, 2, ": ") == 0)
        rest.erase(0, 2);
    else if (rest.compare(0, 2, "; ") == 0)
        rest.erase(0, 2);
    return rest;
}

bool cameraSilent(GC_ERROR code)
{
    return code == GC_ERR_TIMEOUT || code == GC_ERR_IO;
}

std::string openFailure(const std::string& device, GC_ERROR code, const std::string& reason,
                        bool busy)
{
    std::string what;
    // The order matters: a busy status outranks the code, so a device held elsewhere is told as in
    // use even when the code is GC_ERR_ACCESS_DENIED.
    if (busy)
        what = "it is in use by another program";
    else if (code == GC_ERR_ACCESS_DENIED)
        what = "the camera refused access";
    else if (code == GC_ERR_RESOURCE_IN_USE || code == GC_ERR_BUSY)
        what = "it is already open";
    else if (cameraSilent(code))
        what = "the camera does not answer";
    else
        what = "the producer refused";
    return "cannot open device " + device + ": " + what + because(reason) + codeNote(code);
}

std::string featureWriteFailure(const std::string& name, const std::string& value, GC_ERROR code,
                                const std::string& reason, const std::string& allowed)
{
    if (cameraSilent(code))
        return "cannot set " + name + ": the camera stopped answering" + because(reason) +
               codeNote(code);
    // The producer's reason wins over the allowed range, which is mentioned only when the producer
    // gave no reason.
    std::string text = "camera refused " + name + "=" + value;
    if (!reason.empty())
        text += ": " + reason;
    else if (!allowed.empty())
        text += ", although the description allows " + allowed;
    return text + codeNote(code);
}

std::string featureReadFailure(const std::string& name, GC_ERROR code, const std::string& reason)
{
    const char* what = cameraSilent(code) ? "the camera stopped answering"
                                          : "the camera refused the register read";
    return "cannot read " + name + ": " + what + because(reason) + codeNote(code);
}

std::string commandFailure(const std::string& name, GC_ERROR code, const std::string& reason)
{
    if (cameraSilent(code))
        return "cannot execute " + name + ": the camera stopped answering" + because(reason) +
               codeNote(code);
    return "camera refused to execute " + name + because(reason) + codeNote(code);
}

std::string registerFailure(bool write, uint64_t address, size_t length, GC_ERROR code,
                            const std::string& reason, RegisterProbe probe)
{
    // Up to four bytes count as one register. Longer accesses name the first and last byte, both
    // inclusive: 8 bytes at 0x100 give 0x00000100 to 0x00000107.
    const std::string where = length > 4 ? "registers " + hexAddress(address) + " to " +
                                               hexAddress(address + length - 1)
                                         : "register " + hexAddress(address);
    std::string what;
    // Only the CameraGone text depends on `write`; Readable always speaks of a refused write, so
    // it suits a failed write only.
    switch (probe) {
    case RegisterProbe::CameraGone:
        what = "camera stopped answering (" + std::string(write ? "writing " : "reading ") +
               where + " and the first bootstrap register failed)";
        break;
    case RegisterProbe::Readable:
        what = where + " refused the write: it is read-only or the value is not allowed";
        break;
    case RegisterProbe::Unmapped:
        what = where + (length > 4 ? " are not all mapped" : " is not mapped");
        break;
    }
    return what + because(reason) + codeNote(code);
}

std::string streamFailure(int32_t code, const std::string& text)
{
    static const std::string lost = "camera stopped answering";
    // A text that already starts with the phrase in `lost` is used whole, so the message does not
    // say it twice.
    if (code == GC_ERR_IO)
        return "camera lost: " +
               (text.compare(0, lost.size(), lost) == 0 ? text : lost + because(text)) + codeNote(code);
    if (code == GC_ERR_INVALID_BUFFER)
        return "the buffers are too small for the frames" + because(text) + codeNote(code);
    return "the stream reported an error" + because(text) + codeNote(code);
}

std::string cameraLost(int seconds, GC_ERROR code, const std::string& reason)
{
    return "camera lost: no frame for " + std::to_string(seconds) + " s and a register read fails" +
           because(reason) + codeNote(code);
}

} // namespace grab
