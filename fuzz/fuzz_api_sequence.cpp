// A sequence of GenTL calls decoded from the input, on one thread: each step
// is an operation byte, a handle (an index into the handles made so far, or
// a bogus value), and the arguments and buffer sizes it needs. Every result
// must be a GenTL code; the sanitizers watch the rest. Each input starts from
// a closed producer and ends by closing it.
#include "FuzzProducer.h"

#include <vector>

namespace {

using namespace GenTL;

struct State {
    std::vector<void*> handles; // every handle made, stale ones included
    std::vector<uintptr_t> buffers;
    // Consumer memory announced by this input, freed after the close.
    std::vector<unsigned char*> memory;
    TL_HANDLE system = nullptr;
};

void* pickHandle(qzfuzz::Input& in, const State& s)
{
    const uint8_t b = in.byte();
    if (b >= 0xF0) {
        static int target;
        const void* bogus[] = {nullptr, reinterpret_cast<void*>(1), &target, reinterpret_cast<void*>(UINTPTR_MAX)};
        return const_cast<void*>(bogus[b & 3]);
    }
    return s.handles.empty() ? nullptr : s.handles[b % s.handles.size()];
}

BUFFER_HANDLE pickBuffer(qzfuzz::Input& in, const State& s)
{
    const uint8_t b = in.byte();
    if (b >= 0xF0 || s.buffers.empty())
        return reinterpret_cast<BUFFER_HANDLE>(static_cast<uintptr_t>(b) * 16 + (b & 1 ? 6 : 7));
    return reinterpret_cast<BUFFER_HANDLE>(s.buffers[b % s.buffers.size()]);
}

void keep(State& s, GC_ERROR r, void* h)
{
    qzfuzz::checkCode(r);
    if (r == GC_ERR_SUCCESS && h != nullptr)
        s.handles.push_back(h);
}

// An info reply buffer of the size the input asks for (0 means null).
struct Reply {
    unsigned char bytes[1024];
    size_t size;
    void* buffer;
    explicit Reply(qzfuzz::Input& in)
    {
        size = in.byte() * 4u;
        buffer = size != 0 ? bytes : nullptr;
    }
};

void step(qzfuzz::Input& in, State& s)
{
    const uint8_t op = in.byte() % 28;
    void* h = pickHandle(in, s);
    Reply reply(in);
    INFO_DATATYPE type = 0;
    const int32_t cmd = static_cast<int8_t>(in.byte());
    switch (op) {
    case 0: {
        TL_HANDLE t = nullptr;
        const GC_ERROR r = GENTL(TLOpen)(&t);
        keep(s, r, t);
        if (r == GC_ERR_SUCCESS)
            s.system = t;
        break;
    }
    case 1: qzfuzz::checkCode(GENTL(TLClose)(h)); break;
    case 2: {
        IF_HANDLE i = nullptr;
        keep(s, GENTL(TLOpenInterface)(h, in.byte() & 1 ? "GigE Vision" : "x", &i), i);
        break;
    }
    case 3: qzfuzz::checkCode(GENTL(IFClose)(h)); break;
    case 4: {
        bool8_t changed = 0;
        qzfuzz::checkCode(GENTL(IFUpdateDeviceList)(h, &changed, 0));
        break;
    }
    case 5: {
        char id[256] = {};
        size_t size = sizeof id;
        if (GENTL(IFGetDeviceID)(h, in.byte() % 5, id, &size) != GC_ERR_SUCCESS)
            id[0] = '\0';
        DEV_HANDLE d = nullptr;
        keep(s, GENTL(IFOpenDevice)(h, id, in.byte() % 6, &d), d);
        break;
    }
    case 6: qzfuzz::checkCode(GENTL(DevClose)(h)); break;
    case 7: {
        DS_HANDLE d = nullptr;
        keep(s, GENTL(DevOpenDataStream)(h, "Stream0", &d), d);
        break;
    }
    case 8: qzfuzz::checkCode(GENTL(DSClose)(h)); break;
    case 9: {
        PORT_HANDLE p = nullptr;
        keep(s, GENTL(DevGetPort)(h, &p), p);
        break;
    }
    case 10: {
        BUFFER_HANDLE b = nullptr;
        const size_t size = in.byte() * 64u;
        GC_ERROR r;
        if (in.byte() & 1) {
            // As large as announced: the camera library writes up to the
            // announced size.
            auto* block = new unsigned char[size != 0 ? size : 1];
            s.memory.push_back(block);
            r = GENTL(DSAnnounceBuffer)(h, block, size, nullptr, &b);
        } else {
            r = GENTL(DSAllocAndAnnounceBuffer)(h, size, nullptr, &b);
        }
        qzfuzz::checkCode(r);
        if (r == GC_ERR_SUCCESS)
            s.buffers.push_back(reinterpret_cast<uintptr_t>(b));
        break;
    }
    case 11: qzfuzz::checkCode(GENTL(DSQueueBuffer)(h, pickBuffer(in, s))); break;
    case 12: {
        void* base = nullptr;
        void* priv = nullptr;
        qzfuzz::checkCode(GENTL(DSRevokeBuffer)(h, pickBuffer(in, s), &base, &priv));
        break;
    }
    case 13: qzfuzz::checkCode(GENTL(DSFlushQueue)(h, in.byte() % 6)); break;
    case 14: qzfuzz::checkCode(GENTL(DSStartAcquisition)(h, in.byte() % 2, in.byte() & 1 ? GENTL_INFINITE : in.byte())); break;
    case 15: qzfuzz::checkCode(GENTL(DSStopAcquisition)(h, in.byte() % 3)); break;
    case 16: {
        EVENT_HANDLE e = nullptr;
        keep(s, GENTL(GCRegisterEvent)(h, in.byte() & 1 ? EVENT_NEW_BUFFER : EVENT_ERROR, &e), e);
        break;
    }
    case 17: qzfuzz::checkCode(GENTL(GCUnregisterEvent)(h, EVENT_NEW_BUFFER)); break;
    case 18: {
        // Bounded waits only: nothing else runs to end an unbounded one.
        size_t size = in.byte() % 32;
        qzfuzz::checkCode(GENTL(EventGetData)(h, reply.bytes, &size, in.byte() % 4));
        break;
    }
    case 19: qzfuzz::checkCode(in.byte() & 1 ? GENTL(EventKill)(h) : GENTL(EventFlush)(h)); break;
    case 20: qzfuzz::checkCode(GENTL(EventGetInfo)(h, cmd, &type, reply.buffer, &reply.size)); break;
    case 21: qzfuzz::checkCode(GENTL(DSGetInfo)(h, cmd, &type, reply.buffer, &reply.size)); break;
    case 22:
        qzfuzz::checkCode(GENTL(DSGetBufferInfo)(h, pickBuffer(in, s), cmd, &type, reply.buffer, &reply.size));
        break;
    case 23: qzfuzz::checkCode(GENTL(DevGetInfo)(h, cmd, &type, reply.buffer, &reply.size)); break;
    case 24: {
        const uint64_t address = in.u32();
        if (reply.buffer == nullptr)
            reply.size = 0;
        qzfuzz::checkCode(GENTL(GCReadPort)(h, address, reply.buffer, &reply.size));
        break;
    }
    case 25: qzfuzz::checkCode(GENTL(GCGetPortInfo)(h, cmd, &type, reply.buffer, &reply.size)); break;
    case 26: qzfuzz::checkCode(GENTL(GCGetPortURLInfo)(h, in.byte() % 2, cmd, &type, reply.buffer, &reply.size)); break;
    default: {
        char text[256];
        size_t size = in.byte();
        qzfuzz::checkCode(GENTL(GCGetPortURL)(h, size != 0 ? text : nullptr, &size));
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        if (QZV(QZV_Reset) == nullptr || QZV(QZV_Reset)() != 0 || GENTL(GCInitLib)() != GC_ERR_SUCCESS)
            qzfuzz::giveUp("camera library");
        for (uint32_t camera = 0; camera < QZV(QZV_CameraCount)(); ++camera)
            QZV(QZV_SetAcquisitionFrameRate)(camera, 0, 30.0);
        return true;
    }();
    (void)ready;
    qzfuzz::Input in(data, size);
    State s;
    for (int i = 0; i < 64 && !in.empty(); ++i)
        step(in, s);
    // Back to a closed producer; the close joins every acquisition thread, so
    // the consumer memory is free afterwards.
    TL_HANDLE last = nullptr;
    if (GENTL(TLOpen)(&last) == GC_ERR_SUCCESS)
        s.system = last;
    if (GENTL(TLClose)(s.system) != GC_ERR_SUCCESS)
        qzfuzz::giveUp("closing the system");
    for (unsigned char* block : s.memory)
        delete[] block;
    return 0;
}
