/*
 * Keeps one error record per thread. A reason noted during a call waits in its own buffer until a
 * failure is recorded, which formats function, code and reason into one text that a later query
 * copies out. As the record is thread-local, it needs no lock, and a failure shows only on the
 * thread that recorded it.
 */
#include "entry/LastError.h"

#include <cstdio>

#include "GenTLErrorName.h"
#include "entry/InfoReply.h"

namespace qz {
namespace {

struct LastError {
    GenTL::GC_ERROR code = GenTL::GC_ERR_SUCCESS;
    // Room for a loader's message with a full path in it.
    char text[640] = {};
    char reason[512] = {};
};

thread_local LastError lastError;

} // namespace

void recordLastError(GenTL::GC_ERROR code, const char* function) noexcept
{
    lastError.code = code;
    const char* name = GenTL::errorName(code);
    int length;
    if (name != nullptr)
        length = std::snprintf(lastError.text, sizeof lastError.text, "%s failed: %s (%d)", function, name,
                               static_cast<int>(code));
    else
        length = std::snprintf(lastError.text, sizeof lastError.text, "%s failed: error %d (0x%08x)", function,
                               static_cast<int>(code), static_cast<unsigned>(code));
    // snprintf returns the length it wanted, so 640 or more means the text was cut; appending at
    // that offset would write past the buffer.
    if (lastError.reason[0] != '\0' && length > 0 && static_cast<std::size_t>(length) < sizeof lastError.text)
        std::snprintf(lastError.text + length, sizeof lastError.text - length, ": %s", lastError.reason);
    // Cleared even when it was not appended, so that it cannot attach itself to a later failure.
    lastError.reason[0] = '\0';
}

void setLastErrorReason(const char* reason) noexcept
{
    // Null becomes the empty string, which recordLastError takes as no reason.
    std::snprintf(lastError.reason, sizeof lastError.reason, "%s", reason != nullptr ? reason : "");
}

void forgetLastErrorReason() noexcept
{
    lastError.reason[0] = '\0';
}

GenTL::GC_ERROR getLastError(GenTL::GC_ERROR* piErrorCode, char* sErrText, std::size_t* piSize) noexcept
{
    if (piErrorCode == nullptr || piSize == nullptr)
        return GenTL::GC_ERR_INVALID_PARAMETER;
    const GenTL::GC_ERROR result = replyText(InfoValue::text(lastError.text), sErrText, piSize);
    // The code is handed out only along with the text; a failed reply leaves *piErrorCode
    // untouched.
    if (result == GenTL::GC_ERR_SUCCESS)
        *piErrorCode = lastError.code;
    return result;
}

} // namespace qz
