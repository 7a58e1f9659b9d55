/*
 * Runs the external xmllint program to check a GenApi document against a schema file. The document
 * goes through a scratch file, because xmllint is given a path, and its exit status decides the
 * result. The availability check uses the same process runner and schema path as the validation,
 * so both look at the same tool and file.
 */
#include "support/GenApiSchema.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace qztest {
namespace {

// Runs argv[0] found on PATH with stdout and stderr into `output`; its exit
// status, or -1 when it could not start. No shell: the paths are passed as
// they are.
int run(const std::vector<std::string>& args, std::string& output)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go before the read loop, or the loop would never see
    // end of file.
    close(pipeEnds[1]);
    char chunk[512];
    ssize_t n;
    // The output is drained before waitpid, as a child that fills the pipe would block and never
    // exit. After a failed spawn no writer is left, so this ends at once.
    while ((n = read(pipeEnds[0], chunk, sizeof chunk)) > 0)
        output.append(chunk, static_cast<size_t>(n));
    close(pipeEnds[0]);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // A child ended by a signal has no exit status and counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool xmllintRuns()
{
    std::string ignored;
    return run({"xmllint", "--version"}, ignored) == 0;
}

} // namespace

std::string genApiSchemaPath()
{
    const char* fromEnvironment = std::getenv("QZ_GENAPI_SCHEMA");
    // A variable set to an empty value counts as unset.
    return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : QZ_GENAPI_SCHEMA_DEFAULT;
}

std::string schemaValidationUnavailable()
{
    const std::string schema = genApiSchemaPath();
    if (access(schema.c_str(), R_OK) != 0)
        return "GenApi schema not readable at " + schema + ": " + std::strerror(errno) +
               " (set QZ_GENAPI_SCHEMA to GenApiSchema_Version_1_1.xsd)";
    if (!xmllintRuns())
        return "xmllint is not installed (Debian package libxml2-utils)";
    return {};
}

bool schemaValidationRequired()
{
    const char* required = std::getenv("QZ_REQUIRE_GENAPI_SCHEMA");
    // Just the exact text "1" demands validation; "true" or "01" does not.
    return required != nullptr && std::strcmp(required, "1") == 0;
}

bool validatesAgainstGenApiSchema(const std::string& document, std::string& output)
{
    char path[] = "/tmp/qz-genapi-document-XXXXXX";
    // mkstemp writes the chosen name over the X characters, so path must be a writable array.
    const int fd = mkstemp(path);
    if (fd < 0) {
        output = std::string("cannot create a scratch file: ") + std::strerror(errno);
        return false;
    }
    const bool written = write(fd, document.data(), document.size()) == static_cast<ssize_t>(document.size());
    close(fd);
    // --noout keeps the document itself out of the captured text, and --nonet stops xmllint from
    // fetching anything over the network.
    const int status = written ? run({"xmllint", "--noout", "--nonet", "--schema", genApiSchemaPath(), path}, output)
                               : -1;
    unlink(path);
    if (!written)
        output = "cannot write the document to a scratch file";
    return status == 0;
}

} // namespace qztest
