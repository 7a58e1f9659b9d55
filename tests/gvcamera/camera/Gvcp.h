// The control channel: answers GVCP commands on the camera's port 3956,
// keeps the control privilege and its heartbeat, and passes packet resend
// requests to the camera. A dead camera reads and drops every datagram.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gvcam {

class Camera;

class ControlChannel {
public:
    explicit ControlChannel(Camera& camera) : camera_(camera) {}

    // Serves until the camera stops.
    void run();

    // Answers one datagram; false when no acknowledge is due. Public for
    // the loop only.
    bool handle(const uint8_t* data, size_t size, const sockaddr_in& from, std::vector<uint8_t>& reply);

private:
    void checkHeartbeat();

    Camera& camera_;
};

} // namespace gvcam
