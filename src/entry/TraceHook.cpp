#include "entry/TraceHook.h"

namespace qz {

void TraceHook(const char*, ...) noexcept {}

} // namespace qz
