/*
 * Turns the command line into an Options record, checking each value before the camera starts from
 * it. The loop takes one option at a time, hands its text to a small parser and stops at the first
 * mistake with a message. Fields of options not given keep the defaults of the record. Numeric
 * limits on size, packet size and heartbeat match those that Registers::write applies later, so
 * the power-on state is one a client could also have set.
 */
#include "Options.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace gvcam {

namespace {

// The defaults and limits here are plain text, repeated from the Options defaults and the checks
// in parseOptions; a change there must be made here too.
const char kUsage[] =
    "usage: qz-test-gv-camera [OPTION...]\n"
    "A GigE Vision camera for tests: GVCP on UDP port 3956 of --address, GVSP\n"
    "from its own socket to the stream destination. Prints 'ready ADDRESS' once it\n"
    "answers, 'died' and again 'ready ADDRESS' around a power loss, and one\n"
    "'counters ...' line at exit (SIGTERM, SIGINT). SIGUSR1 makes it die at once.\n"
    "\n"
    "  --address A            IPv4 address to serve (default 127.0.0.1)\n"
    "  --serial S             serial number (default QZT-0001)\n"
    "  --user-name N          user-defined name (default empty)\n"
    "  --mac XX:XX:XX:XX:XX:XX  MAC address (default 02:51:5a:00:00:01)\n"
    "  --width W, --height H  power-on image size (default 640x480, Mono8)\n"
    "  --frame-rate R         power-on frames per second (default 30; 0: as fast as possible)\n"
    "  --packet-size S        power-on GevSCPSPacketSize (default 1500, 128..9000)\n"
    "  --packet-delay T       power-on GevSCPD in ticks of 1 ns (default 0)\n"
    "  --heartbeat-ms T       power-on heartbeat timeout (default 3000)\n"
    "  --keep-frames N        frames kept for resends (default: those of the last 100 ms, at least 4)\n"
    "  --drop-rate P          share of stream packets (0..1) left out the first time\n"
    "  --seed S               seed of --drop-rate's choice (default 1)\n"
    "  --drop LIST            FRAME:PACKET[-PACKET][,...] left out the first time\n"
    "  --refuse-resend LIST   FRAME:PACKET[-PACKET][,...] never resent\n"
    "  --no-resend            no packet is ever resent\n"
    "  --frames N             send at most N frames\n"
    "  --die-after-frames N   die (as on a power loss) once N frames are sent\n"
    "  --return-after-ms T    come back T ms after dying, in the power-on state\n"
    "Frames count from 1 at power-on; packet 0 is the leader, the trailer follows\n"
    "the last payload packet.\n";

// The values run on from 256 in the same order as longOptions, because the error message finds an
// option's name at index c - kAddress. Starting at 256 also keeps them clear of the '?' that
// getopt_long returns for a bad option. A new option must go at the same place in both lists.
enum : int {
    kAddress = 256, kSerial, kUserName, kMac, kWidth, kHeight, kFrameRate, kPacketSize, kPacketDelay,
    kHeartbeat, kKeepFrames, kDropRate, kSeed, kDrop, kRefuse, kNoResend, kFrames, kDie, kReturn, kHelp
};

// Accepts a decimal number from min to max inclusive with nothing after it; `value` is untouched
// on failure.
bool unsignedValue(const char* text, uint64_t min, uint64_t max, uint64_t& value)
{
    char* end = nullptr;
    // strtoull sets errno only on failure, so an old error must be cleared first. Its overflow
    // result equals UINT64_MAX, which is also a valid input for --seed, and only errno tells them
    // apart.
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // strtoull would accept a leading minus and wrap the number round to a huge one, hence the
    // test of the first character.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v < min || v > max)
        return false;
    value = v;
    return true;
}

bool macValue(const char* text, std::array<uint8_t, 6>& mac)
{
    unsigned b[6];
    char tail = 0;
    // The extra %c catches trailing text: six fields mean a full match, while a seventh conversion
    // means something follows the last byte.
    if (std::sscanf(text, "%x:%x:%x:%x:%x:%x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
        return false;
    // %x puts no limit on the size of a field, so "100" is read as 256 and refused here. Single
    // digits such as "2" pass.
    for (int i = 0; i < 6; ++i) {
        if (b[i] > 0xFF)
            return false;
        mac[i] = static_cast<uint8_t>(b[i]);
    }
    return true;
}

} // namespace

// Later uses of an option replace earlier ones, except --drop and --refuse-resend, whose lists
// grow. On failure `o` may be partly filled, and a caller should drop it.
bool parseOptions(int argc, char** argv, Options& o, int& exitCode)
{
    static const option longOptions[] = {
        {"address", required_argument, nullptr, kAddress},
        {"serial", required_argument, nullptr, kSerial},
        {"user-name", required_argument, nullptr, kUserName},
        {"mac", required_argument, nullptr, kMac},
        {"width", required_argument, nullptr, kWidth},
        {"height", required_argument, nullptr, kHeight},
        {"frame-rate", required_argument, nullptr, kFrameRate},
        {"packet-size", required_argument, nullptr, kPacketSize},
        {"packet-delay", required_argument, nullptr, kPacketDelay},
        {"heartbeat-ms", required_argument, nullptr, kHeartbeat},
        {"keep-frames", required_argument, nullptr, kKeepFrames},
        {"drop-rate", required_argument, nullptr, kDropRate},
        {"seed", required_argument, nullptr, kSeed},
        {"drop", required_argument, nullptr, kDrop},
        {"refuse-resend", required_argument, nullptr, kRefuse},
        {"no-resend", no_argument, nullptr, kNoResend},
        {"frames", required_argument, nullptr, kFrames},
        {"die-after-frames", required_argument, nullptr, kDie},
        {"return-after-ms", required_argument, nullptr, kReturn},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    // Set once for all the error returns below; only --help changes it to 0. It is still 2 when
    // parsing succeeds, so it has meaning only after a false return.
    exitCode = 2;
    int c;
    while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        uint64_t v = 0;
        std::string why;
        bool ok = true;
        switch (c) {
        case kAddress: {
            in_addr a{};
            ok = inet_pton(AF_INET, optarg, &a) == 1;
            if (ok) {
                o.address = optarg;
                // The identity holds addresses in host byte order. The mask follows from the first
                // byte: 127 gets an 8-bit network, any other a 24-bit one.
                o.identity.ip = ntohl(a.s_addr);
                o.identity.mask = (o.identity.ip >> 24) == 127 ? 0xFF000000 : 0xFFFFFF00;
            }
            break;
        }
        case kSerial: o.identity.serial = optarg; break;
        case kUserName: o.identity.userName = optarg; break;
        case kMac: ok = macValue(optarg, o.identity.mac); break;
        // The field is assigned only after the check passes. The comma expression yields true, so
        // an assigned value of 0 would not count as a failure in the options that allow it.
        case kWidth: ok = unsignedValue(optarg, 1, kSensorWidth, v) && ((o.powerOn.width = uint32_t(v)), true); break;
        case kHeight: ok = unsignedValue(optarg, 1, kSensorHeight, v) && ((o.powerOn.height = uint32_t(v)), true); break;
        case kFrameRate: {
            char* end = nullptr;
            const double rate = std::strtod(optarg, &end);
            // strtod also reads "nan" and "inf", which isfinite refuses. Zero is let through
            // beside the 0.1..100000 range because Registers::reset takes it as frame rate control
            // switched off.
            ok = end != optarg && *end == '\0' && std::isfinite(rate) && (rate == 0 || (rate >= 0.1 && rate <= 100000));
            o.powerOn.frameRate = static_cast<float>(rate);
            break;
        }
        case kPacketSize:
            ok = unsignedValue(optarg, kMinPacketSize, kMaxPacketSize, v) && ((o.powerOn.packetSize = uint32_t(v)), true);
            break;
        case kPacketDelay:
            ok = unsignedValue(optarg, 0, UINT32_MAX, v) && ((o.powerOn.packetDelay = uint32_t(v)), true);
            break;
        case kHeartbeat:
            ok = unsignedValue(optarg, 100, UINT32_MAX, v) && ((o.powerOn.heartbeatTimeoutMs = uint32_t(v)), true);
            break;
        // Zero is refused because in the record it stands for the default of keeping frames by
        // time. --frames and --die-after-frames start at 1 likewise, since their zero means no
        // limit and never.
        case kKeepFrames: ok = unsignedValue(optarg, 1, 100000, v) && ((o.keepFrames = uint32_t(v)), true); break;
        case kDropRate: {
            char* end = nullptr;
            const double rate = std::strtod(optarg, &end);
            // A NaN fails both comparisons, so no separate isfinite test is needed.
            ok = end != optarg && *end == '\0' && rate >= 0 && rate <= 1;
            o.losses.dropRate = rate;
            break;
        }
        // The seed field is 64 bits wide, so it is filled directly without the detour through `v`.
        case kSeed: ok = unsignedValue(optarg, 0, UINT64_MAX, o.losses.seed); break;
        case kDrop: ok = parsePacketList(optarg, o.losses.drops, why); break;
        case kRefuse: ok = parsePacketList(optarg, o.losses.refusals, why); break;
        case kNoResend: o.losses.noResend = true; break;
        case kFrames: ok = unsignedValue(optarg, 1, UINT64_MAX, o.frameLimit); break;
        case kDie: ok = unsignedValue(optarg, 1, UINT64_MAX, o.dieAfterFrames); break;
        case kReturn:
            // Zero is a real choice here, an immediate return; the record marks "stay dead" with
            // -1 instead.
            ok = unsignedValue(optarg, 0, INT32_MAX, v) && ((o.returnAfterMs = int64_t(v)), true);
            break;
        case kHelp:
            std::fputs(kUsage, stdout);
            exitCode = 0;
            return false;
        // getopt_long has already printed what was wrong with the option, so only the usage
        // follows.
        default:
            std::fputs(kUsage, stderr);
            return false;
        }
        // Only options that take an argument can get here with ok false, so optarg is set. `why`
        // is filled by parsePacketList alone: "--drop 3:7-5" adds "bad packet ID or range in
        // '3:7-5'".
        if (!ok) {
            std::fprintf(stderr, "qz-test-gv-camera: bad value '%s' for --%s%s%s\n", optarg,
                         longOptions[c - kAddress].name, why.empty() ? "" : ": ", why.c_str());
            return false;
        }
    }
    // The options are used up, so what is left from optind on are plain arguments, and the program
    // takes none.
    if (optind != argc) {
        std::fprintf(stderr, "qz-test-gv-camera: unexpected argument '%s'\n", argv[optind]);
        return false;
    }
    return true;
}

} // namespace gvcam
