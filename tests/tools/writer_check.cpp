// A writer that falls behind, made so without timing: writer_check
// [--interrupt] FIFO TOOL ARGS... makes FIFO (the file of the grab's first
// frame) a named pipe, so that writing that frame blocks until the pipe is
// read. The grab runs with -n N; once all N frames arrived the tool says it
// is writing the frames still queued, and only then is the pipe read (with
// --interrupt, after a SIGINT to the tool). Expected: exit code 0 (all frames
// asked for arrived), frames dropped by the writer (the queue held only a
// few while the first file blocked), files written plus frames dropped equal
// to the frames, and no frame lost by the stream.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

namespace {

int fail(const std::string& text, const std::string& output)
{
    std::printf("%s", output.c_str());
    std::fprintf(stderr, "FAILED: %s\n", text.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    const bool interrupt = argc > 1 && std::string(argv[1]) == "--interrupt";
    if (interrupt)
        ++first;
    if (argc - first < 2) {
        std::fprintf(stderr, "usage: writer_check [--interrupt] FIFO TOOL ARGS...\n");
        return 2;
    }
    const std::filesystem::path fifo = argv[first];
    char** command = argv + first + 1;
    std::filesystem::remove_all(fifo.parent_path());
    std::filesystem::create_directories(fifo.parent_path());
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        std::perror("mkfifo");
        return 2;
    }

    int output[2];
    if (pipe(output) != 0)
        return 2;
    const pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        close(output[0]);
        close(output[1]);
        execv(command[0], command);
        _exit(127);
    }
    close(output[1]);

    // Everything up to the line that says the queue is being written out.
    std::string text;
    char chunk[512];
    ssize_t length = 0;
    while (text.find("gentl-grab: writing ") == std::string::npos &&
           (length = read(output[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(length));
    const bool draining = text.find("gentl-grab: writing ") != std::string::npos;
    if (draining && interrupt)
        kill(child, SIGINT);
    // Unblocks the writer: the first frame's file is read to its end.
    if (draining) {
        const int pipeEnd = open(fifo.c_str(), O_RDONLY);
        while (pipeEnd >= 0 && read(pipeEnd, chunk, sizeof chunk) > 0) {
        }
        if (pipeEnd >= 0)
            close(pipeEnd);
    } else {
        kill(child, SIGKILL);
    }
    while ((length = read(output[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(length));
    int status = 0;
    waitpid(child, &status, 0);

    if (!draining)
        return fail("the tool never said it writes the queued frames", text);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("exit status " + std::to_string(status) + ", expected exit code 0", text);
    std::smatch match;
    const std::regex summary(
        "(interrupted: )?([0-9]+) frames in [^\n]*; stream: ([0-9]+) lost, [0-9]+ incomplete;"
        "[^\n]*; ([0-9]+) [A-Z/]+ files in [^\n]*; writer: ([0-9]+) dropped\n");
    if (!std::regex_search(text, match, summary))
        return fail("no summary line with the stream's and the writer's counts", text);
    const long frames = std::atol(match[2].str().c_str());
    const long lost = std::atol(match[3].str().c_str());
    const long written = std::atol(match[4].str().c_str());
    const long dropped = std::atol(match[5].str().c_str());
    std::printf("%s", text.c_str());
    if (interrupt != match[1].matched)
        return fail(interrupt ? "the summary does not say interrupted"
                              : "the summary says interrupted", text);
    if (lost != 0)
        return fail("the stream counted lost frames", text);
    if (dropped == 0)
        return fail("the writer dropped no frame", text);
    if (written + dropped != frames)
        return fail("files written plus frames dropped is not the frame count", text);
    if (!interrupt && written == 0)
        return fail("no file written", text);
    return 0;
}
