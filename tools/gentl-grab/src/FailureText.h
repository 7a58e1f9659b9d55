// What a failed GenTL call means, in words, where the caller's context tells
// the cases apart: the same code (GC_ERR_ACCESS_DENIED) stands for a camera
// in use, a refused value, an unmapped register and a camera that is gone.
// Each message names the code once, in parentheses at its end.
#ifndef GENTL_GRAB_FAILURE_TEXT_H
#define GENTL_GRAB_FAILURE_TEXT_H

#include <GenTL.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace grab {

// " (GC_ERR_ACCESS_DENIED)"; codes without a name as their hexadecimal value.
std::string codeNote(GenTL::GC_ERROR code);

// The producer's text beyond what it repeats of the call: a text that starts
// "FUNCTION failed: NAME (NUMBER)" loses that part and the ": " after it.
std::string producerReason(const std::string& function, GenTL::GC_ERROR code,
                           const std::string& text);

// Whether the code means the camera did not answer at all.
bool cameraSilent(GenTL::GC_ERROR code);

// Opening `device` failed; `busy` when its access status says another
// program holds it.
std::string openFailure(const std::string& device, GenTL::GC_ERROR code, const std::string& reason,
                        bool busy);

// A feature's register access failed; `allowed` is the description's range
// of a numeric feature ("1..131072"), empty otherwise.
std::string featureWriteFailure(const std::string& name, const std::string& value,
                                GenTL::GC_ERROR code, const std::string& reason,
                                const std::string& allowed);
std::string featureReadFailure(const std::string& name, GenTL::GC_ERROR code,
                               const std::string& reason);
std::string commandFailure(const std::string& name, GenTL::GC_ERROR code,
                           const std::string& reason);

// A raw register access through the remote port failed. What a read of the
// same bytes and of the first bootstrap register then showed:
enum class RegisterProbe {
    Unmapped,   // the bytes do not read, the camera answers
    Readable,   // the bytes read: the write itself was refused
    CameraGone, // not even the first bootstrap register reads
};
std::string registerFailure(bool write, uint64_t address, size_t length, GenTL::GC_ERROR code,
                            const std::string& reason, RegisterProbe probe);

// A report of the stream's error event: its code and text.
std::string streamFailure(int32_t code, const std::string& text);

// No frame for `seconds` and the camera does not answer a register read.
std::string cameraLost(int seconds, GenTL::GC_ERROR code, const std::string& reason);

} // namespace grab

#endif
