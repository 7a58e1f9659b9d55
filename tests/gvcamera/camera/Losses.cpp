/*
 * Decides the fate of stream packets from explicit lists and a seeded hash. Options parsing fills
 * the range lists through parsePacketList; the two const queries then only read them. No random
 * generator state is advanced, so the order and number of queries cannot change an answer.
 */
#include "Losses.h"

#include <charconv>

namespace gvcam {

namespace {

// Both ends of a range count, and ranges may overlap or repeat since the first match decides.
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

// The whole text must be digits: from_chars stops at the first other character, and the end check
// then fails. A value too large for T is an error too.
template <typename T> bool number(std::string_view text, T& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

} // namespace

bool parsePacketList(const std::string& text, std::vector<PacketRange>& out, std::string& why)
{
    // Items are separated by single commas; an empty item is a mistake.
    const std::string_view list(text);
    // Ranges are appended to `out`, so repeated calls add up, and items before a bad one stay in
    // it. In "3:5," the text after the comma is an empty item and fails.
    size_t start = 0;
    for (bool more = true; more;) {
        const size_t comma = list.find(',', start);
        more = comma != std::string_view::npos;
        const std::string_view item = list.substr(start, more ? comma - start : std::string_view::npos);
        start = comma + 1;
        const size_t colon = item.find(':');
        PacketRange range;
        if (colon == std::string_view::npos || !number(item.substr(0, colon), range.frame) || range.frame == 0) {
            why = "expected FRAME:PACKET[-PACKET] with FRAME from 1, got '" + std::string(item) + "'";
            return false;
        }
        const std::string_view packets = item.substr(colon + 1);
        const size_t dash = packets.find('-');
        // A single packet becomes a range of one: "3:5" gives 5..5, "3:5-7" gives 5..7, and
        // "3:7-5" is refused.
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
    // The shift keeps frame and packet apart for packet IDs below 2^24, so each pair hashes its
    // own input.
    const uint64_t draw = mix(mix(seed) ^ mix(frame << 24 ^ packet));
    // The top 53 bits become a fraction from 0 up to but excluding 1, so a rate of 1 drops every
    // packet.
    return static_cast<double>(draw >> 11) * 0x1.0p-53 < dropRate;
}

bool Losses::refusesResend(uint64_t frame, uint32_t packet) const
{
    return noResend || listed(refusals, frame, packet);
}

} // namespace gvcam
