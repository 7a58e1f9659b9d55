#include "system/ProducerInfo.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstring>

#include "entry/InfoReply.h"

namespace qz {

using namespace GenTL;

namespace {

constexpr uint32_t kGenTLVersionMajor = 1;
constexpr uint32_t kGenTLVersionMinor = 5;

// Any object of the producer's own file serves dladdr as an anchor.
const char kPathAnchor = 0;

struct ProducerFile {
    char path[PATH_MAX] = {};
    char folder[PATH_MAX] = {};
};

// Written once while the loader runs the producer's constructors, before any
// export can be called; only read afterwards.
ProducerFile producerFile;

// The full path of the file the producer was loaded from, or false.
bool locateProducerFile(char (&path)[PATH_MAX]) noexcept
{
    Dl_info info{};
    if (dladdr(&kPathAnchor, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
        return false;
    // The loader reports the name the file was found under: relative when
    // the consumer's search path or dlopen argument is, and perhaps a
    // symbolic link. It is resolved now, against the folder current at the
    // load, so that the folder is the one that holds the file itself and
    // its camera library, never the link's.
    if (realpath(info.dli_fname, path) != nullptr)
        return true;
    // An absolute name that no longer resolves is still the loader's.
    const std::size_t length = std::strlen(info.dli_fname);
    if (info.dli_fname[0] != '/' || length >= PATH_MAX)
        return false;
    std::memcpy(path, info.dli_fname, length + 1);
    return true;
}

[[gnu::constructor]] void resolveProducerFile() noexcept
{
    if (!locateProducerFile(producerFile.path)) {
        producerFile.path[0] = '\0';
        return;
    }
    std::memcpy(producerFile.folder, producerFile.path, sizeof producerFile.folder);
    char* slash = std::strrchr(producerFile.folder, '/');
    if (slash == producerFile.folder)
        slash[1] = '\0'; // a file in the root folder
    else
        *slash = '\0';
}

} // namespace

const char* producerFolder() noexcept
{
    return producerFile.folder;
}

GC_ERROR getProducerInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, std::size_t* piSize) noexcept
{
    GC_ERROR result = checkInfoArguments(pBuffer, piSize);
    if (result != GC_ERR_SUCCESS)
        return result;
    InfoValue value;
    switch (iInfoCmd) {
    case TL_INFO_ID: value = InfoValue::text(kProducerFileName); break;
    case TL_INFO_VENDOR: value = InfoValue::text(kProducerTlType); break;
    case TL_INFO_MODEL: value = InfoValue::text(kProducerModel); break;
    case TL_INFO_VERSION: value = InfoValue::text(kProducerVersion); break;
    case TL_INFO_TLTYPE: value = InfoValue::text(kProducerTlType); break;
    case TL_INFO_NAME: value = InfoValue::text(kProducerFileName); break;
    case TL_INFO_PATHNAME:
        if (producerFile.path[0] == '\0')
            return GC_ERR_NOT_AVAILABLE;
        value = InfoValue::text(producerFile.path);
        break;
    case TL_INFO_DISPLAYNAME: value = InfoValue::text(kProducerModel); break;
    case TL_INFO_CHAR_ENCODING: value = InfoValue::int32(TL_CHAR_ENCODING_UTF8); break;
    case TL_INFO_GENTL_VER_MAJOR: value = InfoValue::uint32(kGenTLVersionMajor); break;
    case TL_INFO_GENTL_VER_MINOR: value = InfoValue::uint32(kGenTLVersionMinor); break;
    default: return GC_ERR_NOT_IMPLEMENTED;
    }
    return replyInfo(value, piType, pBuffer, piSize);
}

GC_ERROR getInterfaceInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                          std::size_t* piSize) noexcept
{
    const GC_ERROR checked = checkInfoArguments(pBuffer, piSize);
    if (checked != GC_ERR_SUCCESS)
        return checked;
    InfoValue value;
    switch (iInfoCmd) {
    case INTERFACE_INFO_ID: value = InfoValue::text(kInterfaceId); break;
    case INTERFACE_INFO_DISPLAYNAME: value = InfoValue::text(kInterfaceId); break;
    case INTERFACE_INFO_TLTYPE: value = InfoValue::text(kProducerTlType); break;
    default: return GC_ERR_NOT_IMPLEMENTED;
    }
    return replyInfo(value, piType, pBuffer, piSize);
}

} // namespace qz
