// A signal during a grab: signal_check [--signal INT|TERM] [--exit CODE]
// WATCH_FILE TOOL ARGS... runs the tool, waits until WATCH_FILE exists (the
// first frame written, so streaming is under way), sends the signal (default
// SIGINT) and expects exit code CODE (default 130) with the summary line
// "interrupted: ...".
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    int signal = SIGINT;
    int expected = 130;
    int first = 1;
    while (first + 1 < argc && argv[first][0] == '-' && argv[first][1] == '-') {
        const std::string option = argv[first];
        const std::string value = argv[first + 1];
        if (option == "--signal" && (value == "INT" || value == "TERM"))
            signal = value == "INT" ? SIGINT : SIGTERM;
        else if (option == "--exit")
            expected = std::atoi(value.c_str());
        else
            break;
        first += 2;
    }
    if (argc - first < 2) {
        std::fprintf(stderr,
                     "usage: signal_check [--signal INT|TERM] [--exit CODE] WATCH_FILE TOOL ARGS...\n");
        return 2;
    }
    const char* watch = argv[first];
    char** command = argv + first + 1;
    std::filesystem::remove(watch);
    int output[2];
    if (pipe(output) != 0)
        return 2;
    const pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        execv(command[0], command);
        _exit(127);
    }
    close(output[1]);

    // Streaming is under way once the first frame is on disk; give up after a minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(watch) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool started = std::filesystem::exists(watch);
    kill(child, started ? signal : SIGKILL);

    std::string text;
    char chunk[512];
    ssize_t length;
    while ((length = read(output[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(length));
    int status = 0;
    waitpid(child, &status, 0);
    std::printf("%s", text.c_str());

    if (!started) {
        std::fprintf(stderr, "FAILED: %s never appeared\n", watch);
        return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != expected) {
        std::fprintf(stderr, "FAILED: the tool did not exit with %d after %s (status %d)\n",
                     expected, strsignal(signal), status);
        return 1;
    }
    const auto summary = text.find("interrupted: ");
    if (summary == std::string::npos ||
        (text.compare(summary, 21, "interrupted: 1 frame ") != 0 &&
         text.find(" frames in ", summary) == std::string::npos)) {
        std::fprintf(stderr, "FAILED: no summary line after the signal\n");
        return 1;
    }
    return 0;
}
