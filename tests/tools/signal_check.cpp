// Ctrl-C during a grab: signal_check WATCH_FILE TOOL ARGS... runs the tool,
// waits until WATCH_FILE exists (the first frame written, so streaming is
// under way), sends SIGINT and expects exit code 0 with the summary line
// "interrupted: ...".
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: signal_check WATCH_FILE TOOL ARGS...\n");
        return 2;
    }
    std::filesystem::remove(argv[1]);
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
        execv(argv[2], argv + 2);
        _exit(127);
    }
    close(output[1]);

    // Streaming is under way once the first frame is on disk; give up after a minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(argv[1]) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool started = std::filesystem::exists(argv[1]);
    kill(child, started ? SIGINT : SIGKILL);

    std::string text;
    char chunk[512];
    ssize_t length;
    while ((length = read(output[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(length));
    int status = 0;
    waitpid(child, &status, 0);
    std::printf("%s", text.c_str());

    if (!started) {
        std::fprintf(stderr, "FAILED: %s never appeared\n", argv[1]);
        return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "FAILED: the tool did not exit with 0 after SIGINT (status %d)\n",
                     status);
        return 1;
    }
    if (text.find("interrupted: ") == std::string::npos ||
        text.find(" frames in ") == std::string::npos) {
        std::fprintf(stderr, "FAILED: no summary line after SIGINT\n");
        return 1;
    }
    return 0;
}
