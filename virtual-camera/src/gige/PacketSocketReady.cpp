/*
 * Tells which of the process's packet sockets are bound by joining two views of /proc on the inode
 * number: the links in /proc/self/fd say which sockets are its own, and /proc/net/packet says
 * which are attached to an interface. Nothing is kept between calls, so the wait works by polling
 * against a list the caller took earlier. A /proc file that cannot be opened gives false or an
 * empty list, not an error.
 */
#include "PacketSocketReady.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace qzg {

namespace {

constexpr int kNetRawBit = 13; // CAP_NET_RAW

// The socket inodes among the process's open files.
std::vector<ino_t> ownSocketInodes()
{
    std::vector<ino_t> inodes;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr)
        return inodes;
    while (const dirent* entry = ::readdir(fds)) {
        char path[300];
        // readlink does not terminate its result; the zero fill and the byte held back do.
        char target[64] = {};
        std::snprintf(path, sizeof path, "/proc/self/fd/%s", entry->d_name);
        const ssize_t n = ::readlink(path, target, sizeof target - 1);
        unsigned long long inode = 0;
        // A link such as "socket:[48213]" yields 48213; files, pipes and the dot entries fail one
        // of the two tests.
        if (n > 0 && std::sscanf(target, "socket:[%llu]", &inode) == 1)
            inodes.push_back(static_cast<ino_t>(inode));
    }
    ::closedir(fds);
    return inodes;
}

} // namespace

bool mayUsePacketSockets()
{
    FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr)
        return false;
    char line[256];
    unsigned long long effective = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr)
        found = std::sscanf(line, "CapEff: %llx", &effective) == 1;
    std::fclose(status);
    // The shift binds before the mask: 0x2000 >> 13 & 1 is 1.
    return found && (effective >> kNetRawBit & 1) != 0;
}

std::vector<ino_t> boundPacketSockets()
{
    std::vector<ino_t> bound;
    FILE* table = std::fopen("/proc/net/packet", "re");
    if (table == nullptr)
        return bound;
    // The table also lists other processes' sockets, hence the filter by own inodes.
    const std::vector<ino_t> own = ownSocketInodes();
    char line[256];
    // sk RefCnt Type Proto Iface R Rmem User Inode
    if (std::fgets(line, sizeof line, table) != nullptr) {
        while (std::fgets(line, sizeof line, table) != nullptr) {
            char sk[32];
            int refs = 0, type = 0, iface = 0, running = 0;
            unsigned proto = 0, rmem = 0, user = 0;
            unsigned long long inode = 0;
            if (std::sscanf(line, "%31s %d %d %x %d %d %u %u %llu", sk, &refs, &type, &proto, &iface, &running,
                            &rmem, &user, &inode) == 9 &&
                iface != 0 && running != 0 &&
                std::find(own.begin(), own.end(), static_cast<ino_t>(inode)) != own.end())
                bound.push_back(static_cast<ino_t>(inode));
        }
    }
    std::fclose(table);
    return bound;
}

bool awaitNewPacketSocket(const std::vector<ino_t>& before, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Looking before testing the deadline gives even a zero timeout one full check.
        for (const ino_t inode : boundPacketSockets()) {
            if (std::find(before.begin(), before.end(), inode) == before.end())
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace qzg
