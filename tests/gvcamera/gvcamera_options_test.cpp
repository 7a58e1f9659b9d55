// The camera refuses a bad command line before it binds anything: later
// tests and benchmarks rely on a mistyped loss list failing loudly rather
// than running a camera without the losses they asked for.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the camera with `options` (output to /dev/null); its exit status.
int exitStatus(std::vector<std::string> options)
{
    std::vector<std::string> args;
    std::stringstream emulator(QZ_GVCAMERA_EMULATOR);
    for (std::string word; std::getline(emulator, word, '|');)
        if (!word.empty())
            args.push_back(word);
    args.push_back(QZ_GVCAMERA);
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(GvCameraOptions, BadValuesAreRefused)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--drop", "0:1"},          // frames count from 1
        {"--drop", "3"},            // no packet
        {"--drop", "3:5-2"},        // backwards range
        {"--drop", "3:1,"},         // an empty item
        {"--refuse-resend", "x:1"},
        {"--drop-rate", "1.5"},
        {"--drop-rate", "-0.1"},
        {"--packet-size", "64"},
        {"--width", "0"},
        {"--frame-rate", "fast"},
        {"--address", "localhost"},
        {"--mac", "02:51:5a:00:00"},
        {"--frames", "-1"},
        {"--no-such-option"},
        {"stray"},
    };
    for (const auto& options : cases) {
        SCOPED_TRACE(options.front() + (options.size() > 1 ? " " + options.back() : ""));
        EXPECT_EQ(exitStatus(options), 2);
    }
    EXPECT_EQ(exitStatus({"--help"}), 0);
}

} // namespace
