// Aravis's fake GigE Vision camera (arv-fake-gv-camera-0.8) on 127.0.0.1, run
// by the test inside the network namespace its launcher (netns-run.sh) made,
// which holds only loopback; stopped by its PID. It serves the GenApi 1.1
// description FakeCameraDescription.xml (QZ_FAKE_CAMERA_DESCRIPTION).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace gigetest {

// Fake camera registers (its description maps the features to these).
constexpr uint64_t kWidthRegister = 0x100;
constexpr uint64_t kHeightRegister = 0x104;
constexpr uint64_t kFramePeriodRegister = 0x138; // microseconds
constexpr uint64_t kFirstUrlRegister = 0x200;

class FakeCamera {
public:
    // Starts the camera and waits until it answers; false (with `why`) when
    // the test cannot run here.
    bool start(std::string& why);
    // Stops it with `signal` and reaps it.
    void stop(int signal);
    ~FakeCamera() { stop(15); }
    bool running() const { return pid_ > 0; }

private:
    int pid_ = -1;
};

// Starts the fake camera and points the library at it; skips the test when
// the camera or the private network namespace is not available.
class FakeCameraTest : public ::testing::Test {
protected:
    void SetUp() override;
    FakeCamera camera_;
};

// Runs a program (argv, no shell) and returns its exit status, or -1.
int run(const char* const* argv);

uint32_t bigEndian(const uint8_t* p);
void putBigEndian(uint8_t* p, uint32_t value);

} // namespace gigetest
