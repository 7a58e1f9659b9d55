/*
 * Runs the project's camera program as a child process and follows it through the lines it prints.
 * Starting builds the command line, forks with the child's standard output on a pipe, and returns
 * once a "ready" line arrives. Waiting for a line reads that pipe into a buffer kept between
 * calls, so text after a match is there for the next wait. Stopping kills and reaps the child and
 * closes the pipe, and may be repeated.
 */
#include "GvTestCamera.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace gigetest {

bool GvTestCamera::start(const std::vector<std::string>& options, std::string& why)
{
    if (std::getenv("QZ_GIGE_TEST_NETNS") == nullptr) {
        why = "not inside a private network namespace (unshare -n not permitted here?)";
        return false;
    }
#ifndef QZ_TEST_GV_CAMERA
    why = "qz-test-gv-camera is not part of this build";
    return false;
#else
    if (::access(QZ_TEST_GV_CAMERA, X_OK) != 0) {
        why = std::string(QZ_TEST_GV_CAMERA) + " not built";
        return false;
    }
    // A cross build's emulator, its words joined by '|', runs the camera.
    std::vector<std::string> words;
    const std::string emulator = QZ_TEST_GV_CAMERA_EMULATOR;
    // With "a|b" the first pass takes "a" and moves to 2; the second finds no bar, so min() ends
    // the word at the size, 3. An empty string adds no words.
    for (size_t start = 0; start < emulator.size();) {
        const size_t end = std::min(emulator.find('|', start), emulator.size());
        words.push_back(emulator.substr(start, end - start));
        start = end + 1;
    }
    words.push_back(QZ_TEST_GV_CAMERA);
    words.push_back("--address");
    words.push_back("127.0.0.1");
    words.insert(words.end(), options.begin(), options.end());
    // These pointers lead into the strings of words, which must not change or go away before the
    // exec.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the camera; dup2 clears the flag on its copy,
    // descriptor 1.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        why = "no pipe";
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The camera goes with the test, even when the test dies.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            _exit(127);
        ::dup2(pipeFds[1], 1);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        why = "cannot start qz-test-gv-camera";
        return false;
    }
    // Both members are set before the wait, because waitForLine reads output_ and a failed start
    // relies on stop() to clean up.
    pid_ = pid;
    output_ = pipeFds[0];
    if (!waitForLine("ready", 20000)) {
        why = "qz-test-gv-camera did not get ready";
        stop();
        return false;
    }
    return true;
#endif
}

bool GvTestCamera::emulated()
{
#ifdef QZ_TEST_GV_CAMERA_EMULATOR
    return std::string(QZ_TEST_GV_CAMERA_EMULATOR) != "";
#else
    return false;
#endif
}

bool GvTestCamera::translated()
{
#ifdef QZ_TEST_GV_CAMERA_EMULATOR
    return std::string(QZ_TEST_GV_CAMERA_EMULATOR).find("qemu") != std::string::npos;
#else
    return false;
#endif
}

void GvTestCamera::dieNow()
{
    if (pid_ > 0)
        ::kill(pid_, SIGUSR1);
}

bool GvTestCamera::waitForLine(const std::string& prefix, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Lines that do not match are dropped for good, so waits must follow the order in which
        // the camera prints.
        for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (line.rfind(prefix, 0) == 0)
                return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
        if (output_ < 0 || left.count() <= 0)
            return false;
        pollfd p{output_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the deadline decides.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[256];
        const ssize_t n = ::read(output_, chunk, sizeof chunk);
        // Zero means the camera closed its output, as when it exits.
        if (n <= 0)
            return false;
        pending_.append(chunk, static_cast<size_t>(n));
    }
}

void GvTestCamera::stop()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (output_ >= 0) {
        ::close(output_);
        output_ = -1;
    }
}

} // namespace gigetest
