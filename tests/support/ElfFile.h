// A minimal reader of an ELF shared object's dynamic section and dynamic
// symbol table, for checking what the built .cti exports and needs. Handles
// 32- and 64-bit little-endian files, so cross builds check their own output.
#pragma once

#include <string>
#include <vector>

namespace qztest {

struct ElfDynamicInfo {
    bool valid = false;
    std::vector<std::string> definedGlobals; // exported functions and objects
    std::vector<std::string> undefined;      // symbols resolved elsewhere
    std::vector<std::string> needed;         // DT_NEEDED entries
    std::string runpath;                     // DT_RUNPATH, empty if none
    std::string rpath;                       // DT_RPATH, empty if none
    bool symbolic = false;                   // DT_SYMBOLIC or DF_SYMBOLIC
    bool nodelete = false;                   // DF_1_NODELETE: never unmapped
};

ElfDynamicInfo readElfDynamicInfo(const std::string& path);

} // namespace qztest
