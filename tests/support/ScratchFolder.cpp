/*
 * Makes a uniquely named folder under /tmp and deletes it with its contents on destruction. An
 * empty path_ records that creation failed.
 */
#include "support/ScratchFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace qztest {

ScratchFolder::ScratchFolder()
{
    char name[] = "/tmp/qz-test-XXXXXX";
    if (mkdtemp(name) != nullptr)
        path_ = name;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing from the destructor.
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

bool ScratchFolder::copy(const std::string& source, const std::string& name) const
{
    std::error_code error;
    // Testing path_ first matters, since with an empty one file(name) would point into the root
    // folder.
    return !path_.empty() &&
           std::filesystem::copy_file(source, file(name), std::filesystem::copy_options::overwrite_existing, error);
}

bool ScratchFolder::write(const std::string& name, const std::string& bytes) const
{
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return !path_.empty() && static_cast<bool>(out);
}

} // namespace qztest
