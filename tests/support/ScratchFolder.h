// A temporary folder for one test, removed with everything in it when the
// object goes; for putting a producer and camera libraries where a test
// wants them.
#pragma once

#include <string>

namespace qztest {

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Empty if the folder could not be made.
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Copies `source` into the folder as `name`; false on failure.
    bool copy(const std::string& source, const std::string& name) const;
    // Writes `bytes` to `name`; false on failure.
    bool write(const std::string& name, const std::string& bytes) const;

private:
    std::string path_;
};

} // namespace qztest
