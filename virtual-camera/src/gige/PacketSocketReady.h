// Whether Aravis's stream thread receives yet, through a packet socket.
//
// With CAP_NET_RAW Aravis receives a GVSP stream through a packet socket
// with a mapped ring, which its stream thread creates, binds to the
// interface and only then filters down to the camera's packets. What the
// interface carries in between (another camera's stream, say) lands in the
// ring too, and Aravis takes the first such packet's block ID for the
// stream's start: the camera's own first frames then count as late and are
// passed over. The stream's starter takes the bound packet sockets of the
// process before it creates the stream, waits until a new one is bound,
// and checks that the stream received nothing before its camera starts.
// Without CAP_NET_RAW Aravis reads a UDP socket, which the kernel fills
// with the stream's own port only.
#pragma once

#include <sys/types.h>

#include <vector>

namespace qzg {

// True when the process has CAP_NET_RAW in its effective set.
bool mayUsePacketSockets();

// The inodes of the packet sockets this process holds that are bound to an
// interface and running.
std::vector<ino_t> boundPacketSockets();

// Waits up to `timeoutMs` for a bound packet socket not in `before`; false
// when none came.
bool awaitNewPacketSocket(const std::vector<ino_t>& before, int timeoutMs);

} // namespace qzg
