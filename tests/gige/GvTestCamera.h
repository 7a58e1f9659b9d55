// The project's test GigE Vision camera (qz-test-gv-camera) on 127.0.0.1,
// run by a test inside the private network namespace of its launcher, with
// chosen packet losses, refused resends and power losses. It says "ready"
// on its standard output once it answers, "died" when it dies and "ready"
// again when it comes back.
#pragma once

#include <string>
#include <vector>

namespace gigetest {

class GvTestCamera {
public:
    // Starts the camera with `options` and waits for its "ready" line; false
    // (with `why`) when the test cannot run here.
    bool start(const std::vector<std::string>& options, std::string& why);
    // Makes it die at once, as on a power loss.
    void dieNow();
    // Waits for a line of its output that begins with `prefix`; false when
    // none came within `timeoutMs` (a hang guard) or the camera ended.
    bool waitForLine(const std::string& prefix, int timeoutMs);
    void stop();
    ~GvTestCamera() { stop(); }
    // True when the camera and the test run under a cross build's emulator.
    static bool emulated();
    // True when that emulator translates the code (qemu), not merely loads
    // it (the i686 build's loader).
    static bool translated();

private:
    int pid_ = -1;
    int output_ = -1;
    std::string pending_;
};

} // namespace gigetest
