#include "entry/LastError.h"

#include <cstdio>

#include "entry/InfoReply.h"

namespace qz {
namespace {

struct LastError {
    GenTL::GC_ERROR code = GenTL::GC_ERR_SUCCESS;
    char text[160] = {};
};

thread_local LastError lastError;

} // namespace

const char* errorName(GenTL::GC_ERROR code) noexcept
{
    using namespace GenTL;
    switch (code) {
    case GC_ERR_SUCCESS: return "GC_ERR_SUCCESS";
    case GC_ERR_ERROR: return "GC_ERR_ERROR";
    case GC_ERR_NOT_INITIALIZED: return "GC_ERR_NOT_INITIALIZED";
    case GC_ERR_NOT_IMPLEMENTED: return "GC_ERR_NOT_IMPLEMENTED";
    case GC_ERR_RESOURCE_IN_USE: return "GC_ERR_RESOURCE_IN_USE";
    case GC_ERR_ACCESS_DENIED: return "GC_ERR_ACCESS_DENIED";
    case GC_ERR_INVALID_HANDLE: return "GC_ERR_INVALID_HANDLE";
    case GC_ERR_INVALID_ID: return "GC_ERR_INVALID_ID";
    case GC_ERR_NO_DATA: return "GC_ERR_NO_DATA";
    case GC_ERR_INVALID_PARAMETER: return "GC_ERR_INVALID_PARAMETER";
    case GC_ERR_IO: return "GC_ERR_IO";
    case GC_ERR_TIMEOUT: return "GC_ERR_TIMEOUT";
    case GC_ERR_ABORT: return "GC_ERR_ABORT";
    case GC_ERR_INVALID_BUFFER: return "GC_ERR_INVALID_BUFFER";
    case GC_ERR_NOT_AVAILABLE: return "GC_ERR_NOT_AVAILABLE";
    case GC_ERR_INVALID_ADDRESS: return "GC_ERR_INVALID_ADDRESS";
    case GC_ERR_BUFFER_TOO_SMALL: return "GC_ERR_BUFFER_TOO_SMALL";
    case GC_ERR_INVALID_INDEX: return "GC_ERR_INVALID_INDEX";
    case GC_ERR_PARSING_CHUNK_DATA: return "GC_ERR_PARSING_CHUNK_DATA";
    case GC_ERR_INVALID_VALUE: return "GC_ERR_INVALID_VALUE";
    case GC_ERR_RESOURCE_EXHAUSTED: return "GC_ERR_RESOURCE_EXHAUSTED";
    case GC_ERR_OUT_OF_MEMORY: return "GC_ERR_OUT_OF_MEMORY";
    case GC_ERR_BUSY: return "GC_ERR_BUSY";
    default: return nullptr;
    }
}

void recordLastError(GenTL::GC_ERROR code, const char* function) noexcept
{
    lastError.code = code;
    const char* name = errorName(code);
    if (name != nullptr)
        std::snprintf(lastError.text, sizeof lastError.text, "%s failed: %s (%d)", function, name,
                      static_cast<int>(code));
    else
        std::snprintf(lastError.text, sizeof lastError.text, "%s failed: error %d (0x%08x)", function,
                      static_cast<int>(code), static_cast<unsigned>(code));
}

GenTL::GC_ERROR getLastError(GenTL::GC_ERROR* piErrorCode, char* sErrText, std::size_t* piSize) noexcept
{
    if (piErrorCode == nullptr || piSize == nullptr)
        return GenTL::GC_ERR_INVALID_PARAMETER;
    const GenTL::GC_ERROR result = replyText(InfoValue::text(lastError.text), sErrText, piSize);
    if (result == GenTL::GC_ERR_SUCCESS)
        *piErrorCode = lastError.code;
    return result;
}

} // namespace qz
