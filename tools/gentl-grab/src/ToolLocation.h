// Where the running gentl-grab lies, for the files installed relative to it
// (the producer's GenTL folder, the GenApi engine plugin).
#ifndef GENTL_GRAB_TOOL_LOCATION_H
#define GENTL_GRAB_TOOL_LOCATION_H

#include <string>
#include <vector>

namespace grab {

// The real folders of the tool, symbolic links resolved: that of
// /proc/self/exe, then that of argv[0] where it differs (a loader run
// explicitly, as in the cross builds' tests, is /proc/self/exe then).
// argv[0] counts only when it names a path.
std::vector<std::string> toolDirectories(const char* argv0);

// `relative` (e.g. "../lib/x86_64-linux-gnu/genicam") from `directory`,
// without "." and ".." steps.
std::string besideDirectory(const std::string& directory, const std::string& relative);

} // namespace grab

#endif
