#include "system/ModuleSpace.h"

#include <cstdio>
#include <cstring>

#include "entry/InfoReply.h"

namespace qz {

using namespace GenTL;

namespace {

// The longest URL: the longest file name a module has, a 9-digit address
// (the upper base + 100000) and an 8-digit length, with two NULs.
constexpr std::size_t kLongestUrl = 6 + 16 + 1 + 9 + 1 + 8 + 2;
static_assert(kLongestUrl <= sizeof(ModuleUrl::text));
static_assert(kDescriptionAddress == 0x186a0);

} // namespace

void composeModuleUrl(const ModuleSpace& space, ModuleUrl& url) noexcept
{
    std::memset(url.text, 0, sizeof url.text);
    const int length =
        std::snprintf(url.text, sizeof url.text, "local:%s;%llx;%x", space.fileName,
                      static_cast<unsigned long long>(space.base + kDescriptionAddress),
                      static_cast<unsigned>(space.length));
    url.size = length > 0 ? static_cast<uint32_t>(length) + 2 : 0;
}

GC_ERROR readModuleUrl(const ModuleSpace& space, char* sURL, std::size_t* piSize) noexcept
{
    if (piSize == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    ModuleUrl url;
    composeModuleUrl(space, url);
    // The rest of a larger buffer is zeroed.
    return replyText(InfoValue::textOfSize(url.text, url.size), sURL, piSize, TextReply::PaddedToBuffer);
}

GC_ERROR readModuleUrlInfo(const ModuleSpace& space, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                           INFO_DATATYPE* piType, void* pBuffer, std::size_t* piSize) noexcept
{
    if (piType == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    const GC_ERROR checked = checkInfoArguments(pBuffer, piSize);
    if (checked != GC_ERR_SUCCESS)
        return checked;
    if (iURLIndex != 0)
        return GC_ERR_NOT_AVAILABLE;
    ModuleUrl url;
    composeModuleUrl(space, url);
    InfoValue value;
    switch (iInfoCmd) {
    case URL_INFO_URL:
    case URL_INFO_FILENAME:
        // Both answer the whole URL with its size of length + 2.
        value = InfoValue::textOfSize(url.text, url.size);
        break;
    case URL_INFO_FILE_REGISTER_ADDRESS: value = InfoValue::uint64(space.base + kDescriptionAddress); break;
    case URL_INFO_FILE_SIZE: value = InfoValue::uint64(space.length); break;
    case URL_INFO_SCHEME: value = InfoValue::int32(URL_SCHEME_LOCAL); break;
    default: return GC_ERR_NOT_IMPLEMENTED;
    }
    return replyInfo(value, piType, pBuffer, piSize);
}

GC_ERROR readModuleSpace(const ModuleSpace& space, uint64_t iAddress, void* pBuffer, std::size_t* piSize) noexcept
{
    if (pBuffer == nullptr || piSize == nullptr || iAddress < space.base)
        return GC_ERR_INVALID_PARAMETER;
    const uint64_t at = iAddress - space.base;
    // The feature registers read whether or not the document is available.
    if (at >= kFeatureRegisterAddress)
        return readFeatureRegisters(space.registers, at - kFeatureRegisterAddress, pBuffer, *piSize);
    const uint32_t length = space.length;
    if (space.document == nullptr || length == 0 || at < kDescriptionAddress)
        return GC_ERR_INVALID_PARAMETER;
    // Compared as an offset and a remainder, so that no address or size,
    // however large, wraps around into the document.
    const uint64_t offset = at - kDescriptionAddress;
    if (offset > length || static_cast<uint64_t>(*piSize) > length - offset)
        return GC_ERR_INVALID_PARAMETER;
    if (*piSize != 0)
        std::memcpy(pBuffer, space.document + offset, *piSize);
    return GC_ERR_SUCCESS;
}

GC_ERROR writeModuleSpace(const ModuleSpace& space, uint64_t iAddress, const void* pBuffer,
                          std::size_t* piSize) noexcept
{
    if (pBuffer == nullptr || piSize == nullptr || iAddress < space.base ||
        iAddress - space.base < kFeatureRegisterAddress)
        return GC_ERR_INVALID_PARAMETER;
    return writeFeatureRegisters(space.registers, iAddress - space.base - kFeatureRegisterAddress, pBuffer, *piSize);
}

} // namespace qz
