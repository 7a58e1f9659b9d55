/*
 * Turns the running program's path and argv[0] into real folders and joins relative paths to them
 * as plain text.
 */
#include "ToolLocation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace grab {

namespace {

std::string realDirectoryOf(const char* path)
{
    char* real = realpath(path, nullptr);
    if (real == nullptr)
        return {};
    std::string directory = std::filesystem::path(real).parent_path().string();
    std::free(real);
    return directory;
}

} // namespace

std::vector<std::string> toolDirectories(const char* argv0)
{
    std::vector<std::string> directories;
    for (const char* path : {"/proc/self/exe", argv0}) {
        // A bare name such as "gentl-grab" would resolve against the working directory, so it is
        // skipped.
        if (path == nullptr || std::strchr(path, '/') == nullptr)
            continue;
        std::string directory = realDirectoryOf(path);
        if (!directory.empty() &&
            std::find(directories.begin(), directories.end(), directory) == directories.end())
            directories.push_back(std::move(directory));
    }
    return directories;
}

std::string besideDirectory(const std::string& directory, const std::string& relative)
{
    std::string joined = (std::filesystem::path(directory) / relative).lexically_normal().string();
    // "/opt/bin" with "../lib/" normalizes to "/opt/lib/"; the end slash goes, but a lone "/"
    // stays.
    if (joined.size() > 1 && joined.back() == '/')
        joined.pop_back();
    return joined;
}

} // namespace grab
