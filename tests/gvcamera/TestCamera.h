// qz-test-gv-camera run by a test inside the network namespace of its
// launcher (tests/gige/netns-run.sh): started with its options, waited for
// by its output lines, never by sleeping; stopped by its PID.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gvtest {

// Every wait of the tests is bounded by this, as a guard against hangs only.
constexpr std::chrono::seconds kHangGuard{60};

// Why the loopback tests cannot run here; empty when they can.
std::string loopbackUnavailable();

class TestCamera {
public:
    TestCamera() = default;
    TestCamera(const TestCamera&) = delete;
    TestCamera& operator=(const TestCamera&) = delete;
    ~TestCamera();

    // Starts the camera with `options` and waits for its ready line.
    bool start(const std::vector<std::string>& options, std::string& why);
    // Waits for the next output line starting with `prefix`; false at end of
    // output or after the hang guard.
    bool waitForLine(const std::string& prefix, std::string* line = nullptr);
    void signal(int number);
    // Ends the camera (SIGTERM) and returns its counters by name.
    std::map<std::string, uint64_t> stop();

private:
    bool readLine(std::string& line);

    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
};

} // namespace gvtest
