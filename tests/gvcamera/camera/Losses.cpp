#include "Losses.h"

#include <charconv>

namespace gvcam {

namespace {

bool listed(const std::vector<PacketRange>& ranges, uint64_t frame, uint32_t packet)
{
    for (const PacketRange& r : ranges)
        if (r.frame == frame && packet >= r.first && packet <= r.last)
            return true;
    return false;
}

// A well-mixed 64-bit value of its input (splitmix64's finaliser).
uint64_t mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

template <typename T> bool number(std::string_view text, T& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

} // namespace

bool parsePacketList(const std::string& text, std::vector<PacketRange>& out, std::string& why)
{
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const size_t colon = item.find(':');
        PacketRange range;
        if (colon == std::string_view::npos || !number(item.substr(0, colon), range.frame) || range.frame == 0) {
            why = "expected FRAME:PACKET[-PACKET] with FRAME from 1, got '" + std::string(item) + "'";
            return false;
        }
        const std::string_view packets = item.substr(colon + 1);
        const size_t dash = packets.find('-');
        const bool ok = dash == std::string_view::npos
                            ? number(packets, range.first) && ((range.last = range.first), true)
                            : number(packets.substr(0, dash), range.first) &&
                                  number(packets.substr(dash + 1), range.last) && range.last >= range.first;
        if (!ok) {
            why = "bad packet ID or range in '" + std::string(item) + "'";
            return false;
        }
        out.push_back(range);
    }
    return true;
}

bool Losses::dropsFirstTransmission(uint64_t frame, uint32_t packet) const
{
    if (listed(drops, frame, packet))
        return true;
    if (dropRate <= 0)
        return false;
    const uint64_t draw = mix(mix(seed) ^ mix(frame << 24 ^ packet));
    return static_cast<double>(draw >> 11) * 0x1.0p-53 < dropRate;
}

bool Losses::refusesResend(uint64_t frame, uint32_t packet) const
{
    return noResend || listed(refusals, frame, packet);
}

} // namespace gvcam
