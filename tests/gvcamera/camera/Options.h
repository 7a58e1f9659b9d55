// The command line of qz-test-gv-camera.
#pragma once

#include "Losses.h"
#include "Registers.h"

#include <cstdint>
#include <string>

namespace gvcam {

struct Options {
    std::string address = "127.0.0.1";
    Identity identity;
    PowerOn powerOn;
    Losses losses;
    uint32_t keepFrames = 0;      // 0: the frames of the last 100 ms, at least 4
    uint64_t frameLimit = 0;      // --frames: 0 is no limit
    uint64_t dieAfterFrames = 0;  // 0: never
    int64_t returnAfterMs = -1;   // -1: a dead camera stays dead
};

// Parses argv; on a bad or --help command line prints to stderr (usage to
// stdout for --help) and returns false with the exit code in `exitCode`.
bool parseOptions(int argc, char** argv, Options& options, int& exitCode);

} // namespace gvcam
