// TraceHook: the sink of every trace line. It discards its arguments and
// never reads through a pointer among them (several are unfilled output
// buffers or null).
#pragma once

namespace qz {

void TraceHook(const char* format, ...) noexcept;

} // namespace qz
