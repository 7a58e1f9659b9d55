// The test camera as seen on the wire by a bare GVCP client and stream
// receiver: discovery, register and memory access with their status codes,
// the control privilege and its heartbeat, the description it serves, the
// GVSP packets of a frame and the answers to resend requests.
#include "TestCamera.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using gvtest::kHangGuard;

// The codes and addresses are written out here and not taken from Wire.h or Registers.h, so a
// changed value in the camera's headers makes these tests fail.
constexpr uint16_t kSuccess = 0x0000;
constexpr uint16_t kInvalidParameter = 0x8002;
constexpr uint16_t kInvalidAddress = 0x8003;
constexpr uint16_t kWriteProtect = 0x8004;
constexpr uint16_t kBadAlignment = 0x8005;
constexpr uint16_t kAccessDenied = 0x8006;
constexpr uint32_t kCcp = 0x0A00;
constexpr uint32_t kWidth = 0x00020000;
constexpr uint32_t kPayloadSize = 0x0002000C;

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 does not fit a
// signed int.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
// Appends the most significant byte first: 0x0A00 becomes 00 00 0A 00.
void put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        v.push_back(static_cast<uint8_t>(x >> shift));
}

// An acknowledge taken apart: `answer` is the acknowledge code, and `payload` is what follows the
// 8-byte header.
struct Ack {
    uint16_t status = 0xFFFF;
    uint16_t answer = 0;
    std::vector<uint8_t> payload;
};

// A GVCP application on a socket of its own (so with a port of its own).
class GvcpClient {
public:
    // Connecting a UDP socket sends nothing. It fixes the destination, has the kernel pick a free
    // local port, and lets in only datagrams from the camera's address and port. Two clients thus
    // look like two applications to the camera, which the control tests depend on.
    GvcpClient()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(3956);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ~GvcpClient() { ::close(fd_); }

    // Sends a command and waits for the acknowledge carrying its request ID.
    std::optional<Ack> command(uint16_t code, const std::vector<uint8_t>& payload)
    {
        // Starts at 1 and wraps from 65535 to 0. A fresh ID per command keeps an answer to an
        // earlier command from being taken for this one.
        const uint16_t id = ++requestId_;
        // Key, acknowledge-required flag, command, payload length and request ID, all big-endian.
        // A first discovery with no payload is 42 01 00 02 00 00 00 01.
        std::vector<uint8_t> packet = {0x42, 0x01, uint8_t(code >> 8), uint8_t(code), uint8_t(payload.size() >> 8),
                                       uint8_t(payload.size()), uint8_t(id >> 8), uint8_t(id)};
        packet.insert(packet.end(), payload.begin(), payload.end());
        if (::send(fd_, packet.data(), packet.size(), 0) != static_cast<ssize_t>(packet.size()))
            return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        // Nothing arriving within the hang guard gives an empty result, so a silent camera fails
        // the test and does not hang it.
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kHangGuard).count())) != 1)
            return std::nullopt;
        uint8_t answer[1024];
        const ssize_t n = ::recv(fd_, answer, sizeof answer, 0);
        // Reads one datagram per command. One shorter than a header, or with another request ID,
        // gives an empty result.
        if (n < 8 || (answer[6] << 8 | answer[7]) != id)
            return std::nullopt;
        // The length field must agree with the datagram's real size: an answer of 12 bytes has to
        // announce 4.
        const size_t length = size_t(answer[4] << 8 | answer[5]);
        if (length != size_t(n) - 8)
            return std::nullopt;
        Ack ack;
        ack.status = uint16_t(answer[0] << 8 | answer[1]);
        ack.answer = uint16_t(answer[2] << 8 | answer[3]);
        ack.payload.assign(answer + 8, answer + n);
        return ack;
    }

    // READREG of one register: the status, and the value on success.
    uint16_t read(uint32_t address, uint32_t* value = nullptr)
    {
        std::vector<uint8_t> payload;
        put32(payload, address);
        const auto ack = command(0x0080, payload);
        // The acknowledge code is the command code plus one, here 0x0080 and 0x0081. 0xFFFF
        // reports that no proper answer came; it is none of the camera's status codes, so it
        // cannot pass for one.
        if (!ack || ack->answer != 0x0081)
            return 0xFFFF;
        // On any failure *value keeps what the caller put there.
        if (ack->status == kSuccess && ack->payload.size() == 4 && value != nullptr)
            *value = be32(ack->payload.data());
        return ack->status;
    }

    // Writes one register with WRITEREG and returns the status, or 0xFFFF as in read(). A refused
    // write must still be acknowledged with a 4-byte count.
    uint16_t write(uint32_t address, uint32_t value)
    {
        std::vector<uint8_t> payload;
        put32(payload, address);
        put32(payload, value);
        const auto ack = command(0x0082, payload);
        if (!ack || ack->answer != 0x0083 || ack->payload.size() != 4)
            return 0xFFFF;
        // The acknowledge counts the registers written.
        EXPECT_EQ(be32(ack->payload.data()), ack->status == kSuccess ? 1u : 0u);
        return ack->status;
    }

    // Reads `count` bytes in pieces of at most 512, below the camera's limit of 536 per READMEM.
    // Gives nothing if any piece fails, so a caller sees either the whole range or none.
    std::optional<std::string> readMemory(uint32_t address, uint32_t count)
    {
        std::string bytes;
        for (uint32_t done = 0; done < count; done += 512) {
            // The last piece is rounded up to whole words. For 1001 bytes the pieces are 512 and
            // 492 (489 rounded up).
            const uint32_t chunk = std::min<uint32_t>(512, (count - done + 3) & ~3u);
            std::vector<uint8_t> payload;
            put32(payload, address + done);
            put32(payload, chunk);
            const auto ack = command(0x0084, payload);
            // The answer repeats the address ahead of the data, hence 4 + chunk bytes, and the
            // echo shows that the piece belongs at this offset.
            if (!ack || ack->status != kSuccess || ack->payload.size() != 4 + chunk ||
                be32(ack->payload.data()) != address + done)
                return std::nullopt;
            bytes.append(ack->payload.begin() + 4, ack->payload.end());
        }
        // Cuts off what the rounding added: 1004 bytes read become the 1001 asked for.
        bytes.resize(count);
        return bytes;
    }

    // For commands that ask for no acknowledge, where command() would wait out the hang guard.
    void sendRaw(const std::vector<uint8_t>& packet) { (void)::send(fd_, packet.data(), packet.size(), 0); }

private:
    int fd_ = -1;
    uint16_t requestId_ = 0;
};

// Starts a camera with a known identity and a heartbeat timeout of 300 ms, a tenth of the default,
// so that the loss of control shows quickly. Clients are made by the tests themselves. A derived
// fixture adds options through extraOptions_, which is read once, in SetUp.
class GvCameraGvcp : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = gvtest::loopbackUnavailable();
        if (!why.empty())
            GTEST_SKIP() << "GigE loopback test skipped: " << why;
        std::vector<std::string> options = {"--serial", "QZT-4711", "--user-name", "bench-cam", "--heartbeat-ms", "300"};
        options.insert(options.end(), extraOptions_.begin(), extraOptions_.end());
        std::string failure;
        ASSERT_TRUE(camera_.start(options, failure)) << failure;
    }
    std::vector<std::string> extraOptions_;
    gvtest::TestCamera camera_;
};

TEST_F(GvCameraGvcp, DiscoveryAnswersWithTheIdentity)
{
    GvcpClient client;
    const auto ack = client.command(0x0002, {});
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->status, kSuccess);
    EXPECT_EQ(ack->answer, 0x0003);
    // The payload mirrors the bootstrap registers from address 0 up to 0xF8, so each offset below
    // is also a register address.
    ASSERT_EQ(ack->payload.size(), 0xF8u);
    const uint8_t* d = ack->payload.data();
    EXPECT_EQ(be32(d + 0x00), 0x00010002u); // version 1.2
    EXPECT_EQ(be32(d + 0x08), 0x0251u);     // MAC 02:51:5a:00:00:01
    EXPECT_EQ(be32(d + 0x0C), 0x5A000001u);
    EXPECT_EQ(be32(d + 0x24), 0x7F000001u); // 127.0.0.1
    EXPECT_EQ(be32(d + 0x34), 0xFF000000u);
    // Reads up to the first zero byte, which works as these names are shorter than their fields:
    // QZT-4711 fills 8 of 16 bytes.
    const auto text = [&](size_t at) { return std::string(reinterpret_cast<const char*>(d + at)); };
    EXPECT_EQ(text(0x48), "QZ");
    EXPECT_EQ(text(0x68), "QzTestGvCamera");
    EXPECT_EQ(text(0xD8), "QZT-4711");
    EXPECT_EQ(text(0xE8), "bench-cam");
}

TEST_F(GvCameraGvcp, RegisterReadsWithoutControl)
{
    // `mask` picks the bits that are compared. The refused reads use mask 0 and value 0, so only
    // their status counts.
    struct Case {
        uint32_t address;
        uint16_t status;
        uint32_t value;
        uint32_t mask;
    };
    // The packet size is masked with 0xFFFF because the same register carries flags in its top
    // bits. The capability register is checked for the two bits 0x6 alone.
    const Case cases[] = {
        {0x0000, kSuccess, 0x00010002, ~0u},        // version
        {0x0904, kSuccess, 1, ~0u},                 // one stream channel
        {0x0934, kSuccess, 0x6, 0x6},               // packet resend and WRITEMEM
        {0x0938, kSuccess, 300, ~0u},               // heartbeat timeout from --heartbeat-ms
        {0x0940, kSuccess, 1000000000, ~0u},        // 1 GHz timestamps
        {kCcp, kSuccess, 0, ~0u},                   // nobody in control
        {0x0D04, kSuccess, 1500, 0xFFFF},           // packet size
        {kPayloadSize, kSuccess, 640 * 480, ~0u},
        {0x0002, kBadAlignment, 0, 0},
        {0x0950, kInvalidAddress, 0, 0},
        {0x12345678, kInvalidAddress, 0, 0},
    };
    GvcpClient client;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "register 0x" << c.address);
        uint32_t value = 0;
        EXPECT_EQ(client.read(c.address, &value), c.status);
        EXPECT_EQ(value & c.mask, c.value);
    }
}

TEST_F(GvCameraGvcp, WritesNeedTheControlPrivilege)
{
    GvcpClient controller;
    GvcpClient other;
    // Refused although nobody holds control yet: a write needs the privilege itself, not just the
    // absence of another holder.
    EXPECT_EQ(controller.write(kWidth, 320), kAccessDenied);
    // 2 is the control bit of CCP. From here on the camera tells the two clients apart by their
    // sockets.
    ASSERT_EQ(controller.write(kCcp, 2), kSuccess);
    EXPECT_EQ(other.write(kCcp, 2), kAccessDenied);
    EXPECT_EQ(other.write(kWidth, 320), kAccessDenied);

    struct Case {
        uint32_t address;
        uint32_t value;
        uint16_t status;
    };
    // The order matters, as the camera keeps its state between rows. The packet size of 64 comes
    // after the accepted 1024, so the read-back below also shows that the refused write changed
    // nothing.
    const Case cases[] = {
        {kWidth, 320, kSuccess},
        {0x00020008, 0x01100007, kInvalidParameter}, // Mono16: Mono8 only
        {0x0002002C, 100, kWriteProtect},            // SensorWidth
        {0x0000, 0, kWriteProtect},                  // version
        {0x00023000, 1, kInvalidAddress},
        {0x0D04, 0xC0000400, kSuccess},              // fire test, do not fragment, 1024
        {0x0D04, 64, kInvalidParameter},             // below the smallest packet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "register 0x" << c.address << " = 0x" << c.value);
        EXPECT_EQ(controller.write(c.address, c.value), c.status);
    }
    uint32_t value = 0;
    EXPECT_EQ(other.read(kPayloadSize, &value), kSuccess); // reads stay open to others
    // The new width shows in the payload size at once: 320 x 480 is 153600.
    EXPECT_EQ(value, 320u * 480);
    EXPECT_EQ(other.read(0x0D04, &value), kSuccess);
    // 0xC0000400 has bits 31 and 30 set plus 1024; without bit 31, the fire test, 0x40000400 is
    // left.
    EXPECT_EQ(value, 0x40000400u); // the fire-test bit does not stay

    // Writing 0 gives control up, and the other client can take it without waiting for the
    // heartbeat to run out.
    ASSERT_EQ(controller.write(kCcp, 0), kSuccess);
    EXPECT_EQ(other.write(kCcp, 2), kSuccess);
}

TEST_F(GvCameraGvcp, ControlEndsWithoutHeartbeat)
{
    GvcpClient controller;
    GvcpClient other;
    ASSERT_EQ(controller.write(kCcp, 2), kSuccess);
    // The controller falls silent; the other application watches CCP.
    uint32_t ccp = 2;
    // Ends the loop even if control is never released; the check after it then reports that.
    const auto until = std::chrono::steady_clock::now() + kHangGuard;
    while (ccp != 0 && std::chrono::steady_clock::now() < until) {
        // These reads come from the other application and must not keep the silent controller's
        // privilege alive.
        ASSERT_EQ(other.read(kCcp, &ccp), kSuccess);
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // pacing of the watch only
    }
    ASSERT_EQ(ccp, 0u) << "control still held after the hang guard";
    // Nobody holds control now, so the former holder is refused like any other client until it
    // takes CCP again.
    EXPECT_EQ(controller.write(kWidth, 320), kAccessDenied);
    EXPECT_EQ(other.write(kCcp, 2), kSuccess);
}

TEST_F(GvCameraGvcp, ServesItsDescriptionBehindTheFirstUrl)
{
    GvcpClient client;
    // Reads the whole 512-byte URL area; c_str() below then ends the text at the first zero byte.
    const auto url = client.readMemory(0x0200, 512);
    ASSERT_TRUE(url);
    const std::string text(url->c_str());
    unsigned address = 0;
    unsigned length = 0;
    char name[128] = {};
    // The form is Local:name;address;length with both numbers in hex. For instance, 100000;1F40
    // would mean 8000 bytes at 0x00100000. The name is limited to 127 characters to leave room for
    // the closing zero, and 3 means that all fields were found.
    ASSERT_EQ(std::sscanf(text.c_str(), "Local:%127[^;];%x;%x", name, &address, &length), 3) << text;
    EXPECT_STREQ(name, "qz-test-gv-camera.xml");
    std::ifstream file(QZ_GVCAMERA_DESCRIPTION);
    std::stringstream expected;
    expected << file.rdbuf();
    // The announced length is that of the file itself, without the zeros that pad the description
    // to whole words. readMemory() does the rounding and trims it off again.
    ASSERT_EQ(length, expected.str().size());
    const auto served = client.readMemory(address, length);
    ASSERT_TRUE(served);
    EXPECT_EQ(*served, expected.str());
}

TEST_F(GvCameraGvcp, WriteMemoryRenamesTheCamera)
{
    GvcpClient client;
    // Memory writes need control just as register writes do.
    ASSERT_EQ(client.write(kCcp, 2), kSuccess);
    std::vector<uint8_t> payload;
    put32(payload, 0x00E8);
    // The array is zero-filled to 16 bytes and written whole. Sending only the 7 letters would
    // leave the end of the old name, bench-cam, and read back as renamedam.
    const char name[16] = "renamed";
    payload.insert(payload.end(), name, name + sizeof name);
    const auto ack = client.command(0x0086, payload);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->status, kSuccess);
    EXPECT_EQ(ack->answer, 0x0087);
    ASSERT_EQ(ack->payload.size(), 4u);
    EXPECT_EQ(be32(ack->payload.data()), 16u); // bytes written
    // Read back through discovery, which shows that the new name reaches the identity others see
    // and not just the register.
    const auto discovery = client.command(0x0002, {});
    ASSERT_TRUE(discovery);
    EXPECT_STREQ(reinterpret_cast<const char*>(discovery->payload.data() + 0xE8), "renamed");
}

// A stream receiver on a UDP socket of its own.
class StreamReceiver {
public:
    // Binds to port 0 on loopback, so the kernel picks a free port, and getsockname() then puts
    // the real one into `local`. The port is needed before the camera can be told where to stream.
    StreamReceiver()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
    }
    ~StreamReceiver() { ::close(fd_); }
    uint16_t port() const { return port_; }

    // Returns the next datagram whole, header included, or an empty vector if none comes within
    // the hang guard. Packets queue in the socket, so a test may read them well after they were
    // sent.
    std::vector<uint8_t> next()
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kHangGuard).count())) != 1)
            return {};
        // Larger than the camera's greatest packet size of 9000, so no datagram is cut short.
        std::vector<uint8_t> packet(10000);
        const ssize_t n = ::recv(fd_, packet.data(), packet.size(), 0);
        packet.resize(n > 0 ? size_t(n) : 0);
        return packet;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

struct GvspPacket {
    uint16_t status;
    uint16_t block;
    uint8_t format;
    uint32_t id;
};
// Takes the GVSP header apart. A packet too short to have one gives status 0xFFFF, so the checks
// after it fail without reading past the end.
GvspPacket header(const std::vector<uint8_t>& p)
{
    if (p.size() < 8)
        return {0xFFFF, 0, 0, 0};
    // The format byte and the 24-bit packet ID share one word: 03 00 00 01 is format 3, packet 1,
    // and the mask removes the format.
    return {uint16_t(p[0] << 8 | p[1]), uint16_t(p[2] << 8 | p[3]), p[4], be32(&p[4]) & 0xFFFFFF};
}

class GvCameraStream : public GvCameraGvcp {
protected:
    void SetUp() override
    {
        // Two frames of 64x4, one payload packet each; packet 1 of frame 2
        // is never resent.
        extraOptions_ = {"--width", "64", "--height", "4", "--frames", "2", "--refuse-resend", "2:1"};
        GvCameraGvcp::SetUp();
    }
};

TEST_F(GvCameraStream, SendsFramesAndResendsKeptPackets)
{
    GvcpClient client;
    // Bound before acquisition starts, so the first leader already has a socket to wait in.
    StreamReceiver receiver;
    ASSERT_EQ(client.write(kCcp, 2), kSuccess);
    // Destination address and port are set before the start command, because the two frames are
    // sent only once and the test reads them from the first packet on.
    ASSERT_EQ(client.write(0x0D18, 0x7F000001), kSuccess); // SCDA
    ASSERT_EQ(client.write(0x0D00, receiver.port()), kSuccess);
    ASSERT_EQ(client.write(0x00020014, 1), kSuccess); // AcquisitionStart

    std::vector<uint8_t> payloadOfFrame1;
    for (uint16_t block = 1; block <= 2; ++block) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        const auto leader = receiver.next();
        ASSERT_EQ(leader.size(), 44u);
        EXPECT_EQ(header(leader).status, kSuccess);
        EXPECT_EQ(header(leader).block, block);
        EXPECT_EQ(header(leader).format, 1);
        EXPECT_EQ(header(leader).id, 0u);
        // This word holds two reserved bytes and then the payload type, so only the low half is
        // compared.
        EXPECT_EQ(be32(&leader[8]) & 0xFFFF, 1u);        // image payload
        EXPECT_EQ(be32(&leader[20]), 0x01080001u);       // Mono8
        EXPECT_EQ(be32(&leader[24]), 64u);
        EXPECT_EQ(be32(&leader[28]), 4u);
        const auto payload = receiver.next();
        ASSERT_EQ(payload.size(), 8u + 256);
        EXPECT_EQ(header(payload).format, 3);
        EXPECT_EQ(header(payload).id, 1u);
        size_t wrong = 0;
        // The same pattern as the camera's test image, with row i / 64 and column i % 64. In block
        // 2, byte 130 is row 2, column 2, and must be 6.
        for (uint32_t i = 0; i < 256; ++i)
            wrong += payload[8 + i] != uint8_t(block + i / 64 + i % 64);
        EXPECT_EQ(wrong, 0u);
        const auto trailer = receiver.next();
        ASSERT_EQ(trailer.size(), 16u);
        EXPECT_EQ(header(trailer).format, 2);
        EXPECT_EQ(header(trailer).id, 2u);
        // The trailer repeats the number of lines.
        EXPECT_EQ(be32(&trailer[12]), 4u);
        if (block == 1)
            payloadOfFrame1 = payload;
    }

    // PACKETRESEND: no acknowledge; the packets come on the stream.
    const auto resend = [&](uint16_t block, uint32_t first, uint32_t last) {
        // Stream channel 0, the block ID, then the first and last packet ID, which makes 12 bytes,
        // the 0x0C in the header below.
        std::vector<uint8_t> payload = {0, 0, uint8_t(block >> 8), uint8_t(block)};
        put32(payload, first);
        put32(payload, last);
        // The flags byte is 0, so no acknowledge is asked for, and the request ID is arbitrary.
        std::vector<uint8_t> packet = {0x42, 0x00, 0x00, 0x40, 0x00, 0x0C, 0x12, 0x34};
        packet.insert(packet.end(), payload.begin(), payload.end());
        // A client that does not hold control: the answer still goes to the stream's destination,
        // not to the sender.
        GvcpClient sender;
        sender.sendRaw(packet);
        return receiver.next();
    };
    // The whole datagram is compared, so the resent packet must match the first one in its header
    // as well as its data.
    EXPECT_EQ(resend(1, 1, 1), payloadOfFrame1);
    // A refusal is a bare 8-byte header that names the block and packet and carries the reason in
    // its status.
    const auto refused = resend(2, 1, 1);
    EXPECT_EQ(refused.size(), 8u);
    EXPECT_EQ(header(refused).status, 0x800Cu); // packet unavailable
    EXPECT_EQ(header(refused).block, 2u);
    EXPECT_EQ(header(refused).id, 1u);
    // Block 77 was never sent. This status differs from a chosen refusal, and the case is not part
    // of resends_refused, which stays at 1 below.
    const auto unknown = resend(77, 0, 2);
    EXPECT_EQ(unknown.size(), 8u);
    EXPECT_EQ(header(unknown).status, 0x8012u); // removed from memory
    EXPECT_EQ(header(unknown).block, 77u);

    const auto counters = camera_.stop();
    EXPECT_EQ(counters.at("frames_sent"), 2u);
    // Two frames of leader, payload and trailer make 6; the resent packet and the refusals are not
    // counted here.
    EXPECT_EQ(counters.at("packets_sent"), 6u);
    EXPECT_EQ(counters.at("packets_resent"), 1u);
    EXPECT_EQ(counters.at("resends_refused"), 1u);
}

} // namespace
