// The camera's description location, read from its registers and turned into
// the one "local:" URL of its port: the GigE Vision first URL register, or the
// first entry of the USB3 Vision manifest.
#include <cstdio>
#include <cstring>

#include "camera/CameraLibrary.h"
#include "device/DeviceModule.h"
#include "entry/ProducerState.h"

namespace qz {

using namespace GenTL;

namespace {

constexpr uint64_t kFirstUrlRegister = 0x200;
constexpr std::size_t kFirstUrlLength = 512;
constexpr uint64_t kManifestTableRegister = 0x1D0;
constexpr std::size_t kManifestEntrySize = 64;
constexpr const char* kSchemaSuffix = "?SchemaVersion=1.0.0";
constexpr const char* kSchemaMarker = "?SchemaVersion";
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// A bounded text that need not be NUL-terminated.
struct TextView {
    const char* data;
    std::size_t length;
};

// First position at or after `from` where `needle` occurs, or kNotFound.
std::size_t findText(TextView text, const char* needle, std::size_t from = 0) noexcept
{
    const std::size_t n = std::strlen(needle);
    if (n > text.length)
        return kNotFound;
    for (std::size_t i = from; i + n <= text.length; ++i) {
        if (std::memcmp(text.data + i, needle, n) == 0)
            return i;
    }
    return kNotFound;
}

std::size_t findLast(TextView text, char c) noexcept
{
    for (std::size_t i = text.length; i > 0; --i) {
        if (text.data[i - 1] == c)
            return i - 1;
    }
    return kNotFound;
}

int hexDigit(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads the hexadecimal number at text[begin, end) up to its first
// character that is not a hex digit, after an optional "0x". False when the
// value does not fit 32 bits.
bool parseHex32(TextView text, std::size_t begin, std::size_t end, uint32_t& value) noexcept
{
    if (end - begin >= 2 && text.data[begin] == '0' && (text.data[begin + 1] == 'x' || text.data[begin + 1] == 'X'))
        begin += 2;
    uint64_t v = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const int digit = hexDigit(text.data[i]);
        if (digit < 0)
            break;
        v = v * 16 + static_cast<uint64_t>(digit);
        if (v > UINT32_MAX)
            return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

void storeEntryWord(unsigned char* entry, std::size_t offset, uint64_t value) noexcept
{
    std::memcpy(entry + offset, &value, sizeof value);
}

} // namespace

GC_ERROR DeviceModule::buildDescriptionUrl() noexcept
{
    LockGuard guard(urlLock);
    // Each attempt starts from an empty state and leaves it empty on failure.
    std::memset(urlText, 0, sizeof urlText);
    std::memset(urlFileName, 0, sizeof urlFileName);
    std::memset(descriptionEntry, 0, sizeof descriptionEntry);
    urlBuilt = 0;
    if (cameraHandle == nullptr)
        return GC_ERR_NOT_AVAILABLE;
    GC_ERROR result = GC_ERR_NOT_AVAILABLE;
    switch (deviceRecord.tlayerType) {
    case QZ_CAMERA_TLAYER_GIGE: result = buildGigEUrl(); break;
    case QZ_CAMERA_TLAYER_USB3: result = buildUsb3Url(); break;
    default: break;
    }
    if (result != GC_ERR_SUCCESS) {
        std::memset(urlText, 0, sizeof urlText);
        std::memset(urlFileName, 0, sizeof urlFileName);
        std::memset(descriptionEntry, 0, sizeof descriptionEntry);
        return result;
    }
    urlBuilt = 1;
    return GC_ERR_SUCCESS;
}

GC_ERROR DeviceModule::ensureDescriptionUrl() noexcept
{
    return urlBuilt != 0 ? GC_ERR_SUCCESS : buildDescriptionUrl();
}

// "Local:name.zip;address;size" (or "local:", ".xml"), address and size in
// hexadecimal; the schema version is appended when the text has none.
GC_ERROR DeviceModule::buildGigEUrl() noexcept
{
    // Zeroed: a library that reports success without writing must not make
    // the parse read uninitialised memory.
    char reg[kFirstUrlLength] = {};
    if (cameraLibrary().QZ_CC_ReadMemory(cameraHandle, static_cast<void*>(reg), kFirstUrlRegister,
                                         static_cast<uint64_t>(sizeof reg)) != 0)
        return GC_ERR_NOT_AVAILABLE;
    // A register without a NUL holds 512 characters.
    const TextView text{reg, strnlen(reg, sizeof reg)};

    std::size_t scheme = findText(text, "Local:");
    if (scheme == kNotFound)
        scheme = findText(text, "local:");
    if (scheme == kNotFound)
        return GC_ERR_NOT_AVAILABLE;
    std::size_t extension = findText(text, ".zip");
    if (extension == kNotFound)
        extension = findText(text, ".xml");
    const std::size_t nameBegin = scheme + 6;
    if (extension == kNotFound || extension < nameBegin)
        return GC_ERR_NOT_AVAILABLE;
    const std::size_t nameEnd = extension + 4;
    const std::size_t firstSeparator = findText(text, ";", nameEnd);
    if (firstSeparator == kNotFound)
        return GC_ERR_NOT_AVAILABLE;
    const std::size_t secondSeparator = findText(text, ";", firstSeparator + 1);
    if (secondSeparator == kNotFound)
        return GC_ERR_NOT_AVAILABLE;
    uint32_t address = 0;
    if (!parseHex32(text, firstSeparator + 1, secondSeparator, address))
        return GC_ERR_NOT_AVAILABLE;
    // The size follows the last ";" of the text.
    uint32_t size = 0;
    if (!parseHex32(text, findLast(text, ';') + 1, text.length, size))
        return GC_ERR_NOT_AVAILABLE;
    // Reads of the description cover whole registers.
    const uint64_t roundedSize = (static_cast<uint64_t>(size) + 3) & ~static_cast<uint64_t>(3);

    const bool hasSchema = findText(text, kSchemaMarker) != kNotFound;
    const std::size_t suffixLength = hasSchema ? 0 : std::strlen(kSchemaSuffix);
    if (text.length + suffixLength + 1 > sizeof urlText)
        return GC_ERR_NOT_AVAILABLE;
    std::memcpy(urlText, text.data, text.length);
    std::memcpy(urlText + text.length, kSchemaSuffix, suffixLength);
    urlText[text.length + suffixLength] = '\0';
    std::memcpy(urlFileName, text.data + nameBegin, nameEnd - nameBegin);
    urlFileName[nameEnd - nameBegin] = '\0';
    storeEntryWord(descriptionEntry, 8, address);
    storeEntryWord(descriptionEntry, 16, roundedSize);
    return GC_ERR_SUCCESS;
}

// The first entry of the manifest whose table address register 0x1D0 holds;
// the URL names the file by its format, with address and size as listed.
GC_ERROR DeviceModule::buildUsb3Url() noexcept
{
    const CameraLibrary& library = cameraLibrary();
    uint64_t table = 0;
    if (library.QZ_CC_ReadMemory(cameraHandle, static_cast<void*>(&table), kManifestTableRegister,
                                 static_cast<uint64_t>(sizeof table)) != 0)
        return GC_ERR_NOT_AVAILABLE;
    uint64_t entries = 0;
    if (library.QZ_CC_ReadMemory(cameraHandle, static_cast<void*>(&entries), table,
                                 static_cast<uint64_t>(sizeof entries)) != 0 ||
        entries == 0)
        return GC_ERR_NOT_AVAILABLE;
    unsigned char entry[kManifestEntrySize] = {};
    if (library.QZ_CC_ReadMemory(cameraHandle, static_cast<void*>(entry), table + 8,
                                 static_cast<uint64_t>(sizeof entry)) != 0)
        return GC_ERR_NOT_AVAILABLE;
    uint32_t formatInfo = 0;
    std::memcpy(&formatInfo, entry + 4, sizeof formatInfo);
    const char* fileName = nullptr;
    switch ((formatInfo >> 10) & 0x3F) {
    case 0: fileName = "U3VDevice.xml"; break;
    case 1: fileName = "U3VDevice.zip"; break;
    default: return GC_ERR_NOT_AVAILABLE;
    }
    uint64_t address = 0;
    uint64_t size = 0;
    std::memcpy(&address, entry + 8, sizeof address);
    std::memcpy(&size, entry + 16, sizeof size);
    const int written = std::snprintf(urlText, sizeof urlText, "local:%s;%llx;%llx%s", fileName,
                                      static_cast<unsigned long long>(address),
                                      static_cast<unsigned long long>(size), kSchemaSuffix);
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof urlText)
        return GC_ERR_NOT_AVAILABLE;
    std::memcpy(descriptionEntry, entry, sizeof entry);
    std::memcpy(urlFileName, fileName, std::strlen(fileName) + 1);
    return GC_ERR_SUCCESS;
}

} // namespace qz
