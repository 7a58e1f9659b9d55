/*
 * Runs the camera program as a child process, driven by signals and followed through the lines of
 * its standard output. start() forks it behind a pipe and returns once the ready line arrives;
 * stop() sends SIGTERM, collects the counters line and reaps the child. Reading goes through
 * readLine(), which keeps surplus bytes for the next call. pid_ is positive only while there is a
 * child to signal and reap.
 */
#include "TestCamera.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace gvtest {

std::string loopbackUnavailable()
{
    if (std::getenv("QZ_GIGE_TEST_NETNS") == nullptr)
        return "not inside a private network namespace (unshare -n not permitted here?)";
    return {};
}

TestCamera::~TestCamera()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0)
        ::close(output_);
}

bool TestCamera::start(const std::vector<std::string>& options, std::string& why)
{
    // The cross build's emulator (words separated by '|'), then the camera.
    std::vector<std::string> args;
    std::stringstream emulator(QZ_GVCAMERA_EMULATOR);
    for (std::string word; std::getline(emulator, word, '|');)
        if (!word.empty())
            args.push_back(word);
    args.push_back(QZ_GVCAMERA);
    args.insert(args.end(), options.begin(), options.end());
    // These pointers refer into the strings of args, so args must not change between here and
    // execvp.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        why = "pipe failed";
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The camera goes with the test, even when the test dies.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal will come, so the child
        // checks for a new parent and leaves.
        if (::getppid() != parent)
            _exit(127);
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    ::close(pipeEnds[1]);
    output_ = pipeEnds[0];
    if (pid < 0) {
        why = "cannot start the camera";
        return false;
    }
    pid_ = pid;
    if (!waitForLine("ready ")) {
        why = "the camera did not report ready";
        return false;
    }
    return true;
}

bool TestCamera::readLine(std::string& line)
{
    const auto until = std::chrono::steady_clock::now() + kHangGuard;
    for (;;) {
        // One read may bring several lines or part of one: "ready\ncoun" yields "ready" and leaves
        // "coun" for later, so buffered text is searched before polling.
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{output_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) != 1)
            continue;
        char chunk[512];
        const ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        pending_.append(chunk, static_cast<size_t>(n));
    }
}

// Lines that don't match are consumed, so waits must follow the order of the output. The time
// limit starts afresh with each line read.
bool TestCamera::waitForLine(const std::string& prefix, std::string* found)
{
    std::string line;
    while (readLine(line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            if (found != nullptr)
                *found = line;
            return true;
        }
    }
    return false;
}

void TestCamera::signal(int number)
{
    // With pid_ at -1, kill() would signal every process it may reach.
    if (pid_ > 0)
        ::kill(pid_, number);
}

std::map<std::string, uint64_t> TestCamera::stop()
{
    std::map<std::string, uint64_t> counters;
    if (pid_ <= 0)
        return counters;
    ::kill(pid_, SIGTERM);
    std::string line;
    if (waitForLine("counters ", &line)) {
        // The prefix "counters " is 9 characters long; the word "frames_sent=12" after it becomes
        // counters["frames_sent"] = 12.
        std::istringstream words(line.substr(9));
        for (std::string word; words >> word;) {
            const size_t equals = word.find('=');
            if (equals != std::string::npos)
                counters[word.substr(0, equals)] = std::strtoull(word.c_str() + equals + 1, nullptr, 10);
        }
    }
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return counters;
}

} // namespace gvtest
