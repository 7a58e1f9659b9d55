// Where gentl-grab looks for producers, in this order:
//  1. --cti: a .cti file, or a folder (its *.cti in name order); when given,
//     nothing else;
//  2. the entries of GENICAM_GENTL64_PATH (GENICAM_GENTL32_PATH in 32-bit
//     builds), ':'-separated: folders (their *.cti in name order) or files;
//  3. QzProducerGEV.cti in the GenTL folder the build installs it into,
//     found relative to the tool's real location (<prefix>/bin/gentl-grab,
//     <prefix>/lib/<multiarch>/genicam/QzProducerGEV.cti);
//  4. QzProducerGEV.cti beside the tool (the build folder).
// Each place is listed when nothing loads, so that the message tells where
// the producer was looked for.
#ifndef GENTL_GRAB_PRODUCER_SEARCH_H
#define GENTL_GRAB_PRODUCER_SEARCH_H

#include <string>
#include <vector>

namespace grab {

struct ProducerPlace {
    std::string path;
    std::string source;  // where the place came from: "--cti", the variable, ...
    std::string missing; // why there is nothing to load; empty for a file to try
};

// The places to try, in order; a file reached twice (a folder and a file
// entry, a symbolic link) is tried once. Throws ToolError for a --cti folder
// without a .cti file.
std::vector<ProducerPlace> producerPlaces(const std::string& explicitPath, const char* argv0);

// Name of the environment variable this build reads.
const char* producerPathVariable();

} // namespace grab

#endif
