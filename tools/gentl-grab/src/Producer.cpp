#include "Producer.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "FailureText.h"
#include "GenTLErrorName.h"

namespace grab {

namespace {

// "F failed: the producer's reason (GC_ERR_...)", the code once.
std::string describe(const std::string& function, GC_ERROR code, const std::string& text)
{
    const std::string reason = producerReason(function, code, text);
    return function + " failed" + (reason.empty() ? "" : ": " + reason) + codeNote(code);
}

bool isDirectory(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The *.cti files of a directory, sorted, so that the choice is repeatable.
std::vector<std::string> ctiFilesIn(const std::string& directory)
{
    std::vector<std::string> files;
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (endsWith(name, ".cti"))
                files.push_back(directory + (endsWith(directory, "/") ? "" : "/") + name);
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string directoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

GenTLError::GenTLError(std::string function, GC_ERROR code, std::string producerText)
    : std::runtime_error(describe(function, code, producerText)), function_(std::move(function)),
      code_(code), reason_(producerReason(function_, code, producerText))
{
}

std::string errorName(GC_ERROR code)
{
    if (const char* name = GenTL::errorName(code))
        return name;
    char text[64];
    std::snprintf(text, sizeof text, "%s 0x%08x",
                  code <= GC_ERR_CUSTOM_ID ? "producer-specific code" : "unknown code",
                  static_cast<unsigned>(code));
    return text;
}

Producer Producer::load(const std::vector<std::string>& candidates)
{
    std::string tried;
    for (const std::string& path : candidates) {
        std::string reason;
        // A bare file name is a file here, not a name for the library search.
        const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
        void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* text = dlerror();
            reason = text != nullptr ? text : "cannot be loaded";
            // dlerror starts with the path, which the list shows already.
            if (reason.rfind(file + ": ", 0) == 0)
                reason.erase(0, file.size() + 2);
        } else {
            Producer producer;
            producer.path_ = path;
            std::vector<std::string> missing;
#define GRAB_RESOLVE(name)                                                                         \
    producer.name = reinterpret_cast<P##name>(dlsym(handle, #name));                               \
    if (producer.name == nullptr)                                                                  \
        missing.push_back(#name);
            GRAB_GENTL_FUNCTIONS(GRAB_RESOLVE)
#undef GRAB_RESOLVE
            if (!missing.empty()) {
                reason = "not a GenTL producer, it lacks " + missing.front();
                for (size_t i = 1; i < missing.size() && i < 3; ++i)
                    reason += ", " + missing[i];
                if (missing.size() > 3)
                    reason += " and " + std::to_string(missing.size() - 3) + " more functions";
            } else {
                const GC_ERROR code = producer.GCInitLib();
                if (code == GC_ERR_SUCCESS) {
                    producer.initialised_ = true;
                    if (!tried.empty())
                        std::fprintf(stderr, "gentl-grab: skipped producers:%s\n", tried.c_str());
                    return producer;
                }
                reason = describe("GCInitLib", code, producer.lastErrorText(code));
            }
            // The library is not used further; unloading it would risk
            // threads it started, so it stays mapped.
        }
        tried += "\n  " + path + ": " + reason;
    }
    if (candidates.empty())
        throw ToolError("no GenTL producer found");
    throw ToolError("no GenTL producer could be loaded; tried:" + tried);
}

Producer::Producer(Producer&& other) noexcept
    : path_(std::move(other.path_)), initialised_(std::exchange(other.initialised_, false))
{
#define GRAB_MOVE(name) name = other.name;
    GRAB_GENTL_FUNCTIONS(GRAB_MOVE)
#undef GRAB_MOVE
}

Producer::~Producer()
{
    if (initialised_)
        GCCloseLib();
}

void Producer::close()
{
    if (!initialised_)
        return;
    initialised_ = false;
    check(GCCloseLib(), "GCCloseLib");
}

std::string Producer::lastErrorText(GC_ERROR code) const
{
    // The producer's text for the call that just failed on this thread.
    std::string text;
    GC_ERROR lastCode = GC_ERR_SUCCESS;
    std::vector<char> buffer(1024, '\0');
    size_t size = buffer.size();
    if (GCGetLastError != nullptr &&
        GCGetLastError(&lastCode, buffer.data(), &size) == GC_ERR_SUCCESS) {
        buffer.back() = '\0';
        text = buffer.data();
        if (lastCode != code)
            text += "; its last error code is " + errorName(lastCode) + ", not the one returned";
    }
    return text;
}

void Producer::check(GC_ERROR code, const char* function) const
{
    if (code != GC_ERR_SUCCESS)
        throw GenTLError(function, code, lastErrorText(code));
}

const char* producerPathVariable()
{
    return sizeof(void*) == 8 ? "GENICAM_GENTL64_PATH" : "GENICAM_GENTL32_PATH";
}

std::vector<std::string> producerCandidates(const std::string& explicitPath, const char* argv0,
                                            std::string& origin)
{
    if (!explicitPath.empty()) {
        origin = "--cti";
        if (!isDirectory(explicitPath))
            return {explicitPath};
        // A folder: every producer in it, as on the search path.
        std::vector<std::string> files = ctiFilesIn(explicitPath);
        if (files.empty())
            throw ToolError("no .cti file in " + explicitPath + " (from --cti)");
        return files;
    }

    std::vector<std::string> candidates;
    const char* variable = producerPathVariable();
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
        std::string list = value;
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            const std::string entry = list.substr(start, end - start);
            if (!entry.empty()) {
                auto add = [&](std::string file) {
                    if (std::find(candidates.begin(), candidates.end(), file) == candidates.end())
                        candidates.push_back(std::move(file));
                };
                if (isDirectory(entry)) {
                    for (std::string& file : ctiFilesIn(entry))
                        add(std::move(file));
                } else if (access(entry.c_str(), F_OK) == 0) {
                    add(entry);
                }
            }
            start = end + 1;
        }
        origin = std::string(variable) + "=" + value;
    }

    // The producer built beside this tool: /proc/self/exe names the tool,
    // except when a loader runs it explicitly, so argv[0] serves as well.
    std::vector<std::string> directories;
    std::vector<char> exe(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (length > 0)
        directories.push_back(directoryOf(std::string(exe.data(), static_cast<size_t>(length))));
    if (argv0 != nullptr && std::strchr(argv0, '/') != nullptr)
        directories.push_back(directoryOf(argv0));
    // Only a folder that holds the producer counts: under a loader run
    // explicitly, /proc/self/exe names the loader's folder. With none, the
    // first stays, so that the error names where the producer was looked for.
    bool besideTool = false;
    for (const std::string& directory : directories) {
        const std::string path = directory + "/QzProducerGEV.cti";
        if (std::find(candidates.begin(), candidates.end(), path) == candidates.end() &&
            access(path.c_str(), F_OK) == 0) {
            candidates.push_back(path);
            besideTool = true;
        }
    }
    if (!besideTool && candidates.empty() && !directories.empty()) {
        candidates.push_back(directories.front() + "/QzProducerGEV.cti");
        besideTool = true;
    }
    if (besideTool)
        origin += std::string(origin.empty() ? "" : ", then ") + "the producer beside the tool";
    // One file named in two ways (a folder and a file entry, argv[0] and
    // /proc/self/exe) is one producer.
    std::vector<std::string> unique;
    std::vector<std::string> seen;
    for (std::string& path : candidates) {
        char* real = realpath(path.c_str(), nullptr);
        std::string key = real != nullptr ? real : path;
        std::free(real);
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(std::move(key));
        unique.push_back(std::move(path));
    }
    return unique;
}

} // namespace grab
