// The per-thread last error that GCGetLastError reports.
#pragma once

#include <cstddef>

#include "GenTL.h"

namespace qz {

// Records a failed call of `function` on the calling thread, with the reason
// given by setLastErrorReason during the call, if any.
void recordLastError(GenTL::GC_ERROR code, const char* function) noexcept;

// A reason of the calling thread's current call (the loader's message), added
// to the text if the call fails; discarded by the next record or forget.
void setLastErrorReason(const char* reason) noexcept;
void forgetLastErrorReason() noexcept;

// GCGetLastError: the calling thread's last failure (GC_ERR_SUCCESS and an
// empty text if it has seen none), the text by the string rule.
GenTL::GC_ERROR getLastError(GenTL::GC_ERROR* piErrorCode, char* sErrText, std::size_t* piSize) noexcept;

} // namespace qz
