/*
 * Runs an installed camera simulator as a child process on loopback for the tests, next to small
 * helpers that run a program and convert big-endian integers. Starting checks the environment and
 * the executable, forks, keeps the child's PID and then probes over UDP until the child replies or
 * the tries run out. Stopping signals and reaps that PID, which is the one piece of state both
 * share. The fixture turns a failed start into a skip, and sets the library's environment
 * variables only once the camera replies.
 */
#include "FakeCamera.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace gigetest {

namespace {

constexpr const char* kFakeCamera = "/usr/bin/arv-fake-gv-camera-0.8";

// True once the camera answers a discovery request on 127.0.0.1.
bool answers()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3956);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint8_t request[8] = {0x42, 0x01, 0x00, 0x02, 0x00, 0x00, 0x12, 0x34};
    bool ok = false;
    // Connecting the UDP socket limits replies to this peer and lets a closed port surface as a
    // failed recv, whose -1 also fails the length test.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, request, sizeof request, 0) == sizeof request) {
        pollfd p{fd, POLLIN, 0};
        uint8_t answer[600];
        ok = ::poll(&p, 1, 100) == 1 && ::recv(fd, answer, sizeof answer, 0) >= 8;
    }
    ::close(fd);
    return ok;
}

} // namespace

bool FakeCamera::start(std::string& why)
{
    if (std::getenv("QZ_GIGE_TEST_NETNS") == nullptr) {
        why = "not inside a private network namespace (unshare -n not permitted here?)";
        return false;
    }
    if (::access(kFakeCamera, X_OK) != 0) {
        why = std::string(kFakeCamera) + " not installed (Debian package aravis-tools)";
        return false;
    }
    const char* argv[] = {kFakeCamera, "-i", "127.0.0.1", "-g", QZ_FAKE_CAMERA_DESCRIPTION, nullptr};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The camera goes with the test, even when the test dies.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would ever come; a changed
        // parent PID shows that case.
        if (::getppid() != parent)
            _exit(127);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execv(kFakeCamera, const_cast<char* const*>(argv));
        _exit(127);
    }
    if (pid < 0) {
        why = "cannot start the fake camera";
        return false;
    }
    pid_ = pid;
    // Sleeps alone take 5 s; with each probe waiting its full 100 ms, giving up takes about 15 s.
    // A failed exec also ends here, as silence.
    for (int i = 0; i < 100; ++i) {
        if (answers())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why = "the fake camera does not answer";
    stop(SIGKILL);
    return false;
}

void FakeCamera::stop(int signal)
{
    // The idle value -1 must not reach kill, which would take it as every process the caller may
    // signal.
    if (pid_ <= 0)
        return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

void FakeCameraTest::SetUp()
{
    std::string why;
    if (!camera_.start(why))
        GTEST_SKIP() << "GigE loopback test skipped: " << why;
    setenv("QZ_GIGE_CAMERAS", "127.0.0.1", 1);
    unsetenv("QZ_GIGE_DISCOVERY");
    setenv("QZ_VIRTUAL_CAMERAS", "0", 1);
}

int run(const char* const* argv)
{
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

uint32_t bigEndian(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

void putBigEndian(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

} // namespace gigetest
