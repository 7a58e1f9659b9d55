/*
 * Builds the ordered list of producer files to try and loads them one at a time for a caller.
 * producerPlaces() takes its places either from --cti alone or from the environment variable and
 * the tool's folders; a place without a reason in its missing field is a file to try.
 * ProducerLoader::forEach() walks that list, hands each producer that loads to a callback and
 * gathers the failures for one message at the end. operator() builds on forEach() and keeps the
 * first producer that loads.
 */
#include "ProducerSearch.h"

#include "Commands.h"
#include "Producer.h"
#include "ToolLocation.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#ifndef GENTL_GRAB_GENTL_DIR
#error "GENTL_GRAB_GENTL_DIR: the installed GenTL folder relative to the tool's folder"
#endif

namespace grab {

namespace {

constexpr const char* kProducerFile = "QzProducerGEV.cti";

bool isDirectory(const std::string& path)
{
    // stat follows symbolic links, so a link to a folder counts as a folder; a path that cannot be
    // examined counts as none.
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    // The size test must come first: with a text shorter than the suffix the subtraction would
    // wrap around and compare() would throw.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The *.cti files of a directory, sorted, so that the choice is repeatable.
std::vector<std::string> ctiFilesIn(const std::string& directory)
{
    std::vector<std::string> files;
    // A folder that cannot be opened gives an empty list, just like one without a match.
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

// A folder's producers, or the folder itself as a place without one.
void addFolder(std::vector<ProducerPlace>& places, const std::string& folder,
               const std::string& source)
{
    std::vector<std::string> files = ctiFilesIn(folder);
    if (files.empty())
        places.push_back({folder, source, "no .cti file in this folder"});
    for (std::string& file : files)
        places.push_back({std::move(file), source, {}});
}

// One named file: to be tried where it exists.
void addFile(std::vector<ProducerPlace>& places, const std::string& file,
             const std::string& source)
{
    // Only existence is tested here; a file that exists but does not load is reported by
    // forEach().
    places.push_back({file, source, access(file.c_str(), F_OK) == 0 ? "" : "no such file"});
}

void addSearchPath(std::vector<ProducerPlace>& places)
{
    const char* variable = producerPathVariable();
    const char* value = std::getenv(variable);
    if (value == nullptr)
        return;
    const std::string list = value;
    size_t start = 0;
    // The <= lets the last entry be handled at the very end of the list. "a:b" gives "a" from 0
    // and "b" from 2, then start is 4 and the loop ends; "a:" ends with an empty entry, which is
    // skipped.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string entry = list.substr(start, end - start);
        if (isDirectory(entry))
            addFolder(places, entry, variable);
        else if (!entry.empty())
            addFile(places, entry, variable);
        start = end + 1;
    }
}

// Drops a file reached a second time: the first place it came from serves.
std::vector<ProducerPlace> withoutRepeats(std::vector<ProducerPlace> places)
{
    std::vector<ProducerPlace> unique;
    std::vector<std::string> seen;
    for (ProducerPlace& place : places) {
        if (place.missing.empty()) {
            // The resolved path is the key, so a link and its target compare equal. Where it
            // cannot be resolved, the path as written serves. Places with a reason in missing skip
            // this and all stay for the error message.
            char* real = realpath(place.path.c_str(), nullptr);
            std::string key = real != nullptr ? real : place.path;
            std::free(real);
            if (std::find(seen.begin(), seen.end(), key) != seen.end())
                continue;
            seen.push_back(std::move(key));
        }
        unique.push_back(std::move(place));
    }
    return unique;
}

std::string line(const ProducerPlace& place, const std::string& reason)
{
    return "\n  " + place.path + ": " + reason + " (" + place.source + ")";
}

} // namespace

const char* producerPathVariable()
{
    return sizeof(void*) == 8 ? "GENICAM_GENTL64_PATH" : "GENICAM_GENTL32_PATH";
}

std::vector<ProducerPlace> producerPlaces(const std::string& explicitPath, const char* argv0)
{
    std::vector<ProducerPlace> places;
    if (!explicitPath.empty()) {
        if (!isDirectory(explicitPath)) {
            // Not checked for existence: the attempt to load it gives the error.
            places.push_back({explicitPath, "--cti", {}});
            return places;
        }
        for (std::string& file : ctiFilesIn(explicitPath))
            places.push_back({std::move(file), "--cti", {}});
        if (places.empty())
            throw ToolError("no .cti file in " + explicitPath + " (from --cti)");
        return places;
    }
    addSearchPath(places);
    const std::vector<std::string> directories = toolDirectories(argv0);
    // Every installed location comes before any file beside the tool, whichever directory it
    // derives from.
    for (const std::string& directory : directories)
        addFile(places, besideDirectory(directory, GENTL_GRAB_GENTL_DIR) + "/" + kProducerFile,
                "the installed GenTL folder");
    for (const std::string& directory : directories)
        addFile(places, directory + "/" + kProducerFile, "beside the tool");
    return withoutRepeats(std::move(places));
}

void ProducerLoader::forEach(const std::function<bool(Producer&)>& use) const
{
    const std::vector<ProducerPlace> places = producerPlaces(cti_, argv0_);
    std::string tried;   // every place, for the error when none serves
    std::string skipped; // the files that failed, for a notice when one serves
    bool loaded = false;
    for (const ProducerPlace& place : places) {
        if (!place.missing.empty()) {
            tried += line(place, place.missing);
            continue;
        }
        // Scoped to one round, so a producer the callback has not moved away is destroyed before
        // the next one is loaded.
        std::optional<Producer> producer;
        try {
            producer.emplace(Producer::load(place.path));
        } catch (const ToolError& error) {
            tried += line(place, error.what());
            skipped += line(place, error.what());
            continue;
        }
        loaded = true;
        // The callback returns false to end the search. An exception from it is not caught here
        // and reaches the caller.
        if (!use(*producer))
            break;
    }
    if (!loaded) {
        std::string message = "no GenTL producer could be loaded; tried:" + tried;
        if (cti_.empty())
            message += std::string("\nSet ") + producerPathVariable() +
                       " to the folder holding " + kProducerFile + ", or give --cti FILE.";
        throw ToolError(message);
    }
    if (!skipped.empty())
        std::fprintf(stderr, "gentl-grab: skipped producers:%s\n", skipped.c_str());
}

Producer ProducerLoader::operator()() const
{
    std::optional<Producer> first;
    forEach([&](Producer& producer) {
        // Moved out of forEach()'s local, which is destroyed when the round ends. forEach() throws
        // when nothing loads, so first is set whenever the line after it is reached.
        first.emplace(std::move(producer));
        return false;
    });
    return std::move(*first);
}

} // namespace grab
