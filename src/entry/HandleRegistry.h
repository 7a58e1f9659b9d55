// HandleRegistry: the append-only list of slots of one registered kind
// (data streams, devices or remote ports).
//
// A slot, its lock and its guard keep their address for the life of the
// process; searches walk the list without a lock while another thread may
// append under the registry lock.
//
// A registered object's slot lock lives in its registry slot; the object
// keeps a pointer to it (`slotLock_`), so that its fields can name it in
// their lock annotations. The entry frames, which take the slot lock, state
// it with the object's assertSlotLockHeld() where they hand the object to an
// operation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "entry/RecursiveLock.h"
#include "qzlock/ThreadSafety.h"

namespace qz {

// Keeps EventGetData apart from DSStopAcquisition and DSClose.
struct EventWaitGuard {
    // 1 while a stop or close waits for EventGetData to leave; read without a
    // lock, written under the slot lock.
    std::atomic<int32_t> abortRequested{0};
    // Held by EventGetData for its whole call.
    RecursiveLock waitLock;
    // 1 while EventGetData holds waitLock (rather than a stop or close);
    // written under waitLock.
    std::atomic<int32_t> heldByWaiter{0};
};

// The object value of a reserved slot; no search finds it.
extern void* const kReservedSlot;

struct RegistrySlot {
    // The registered object, null when free, kReservedSlot while its new
    // object is being stored; reserved and freed under the registry lock,
    // filled by the reserver under the slot lock; read by lock-free searches.
    std::atomic<void*> object{nullptr};
    // Guards the object; every operation on it holds this lock.
    RecursiveLock lock;
    EventWaitGuard guard;
    std::atomic<RegistrySlot*> next{nullptr};
};

class HandleRegistry {
public:
    HandleRegistry() noexcept = default;
    HandleRegistry(const HandleRegistry&) = delete;
    HandleRegistry& operator=(const HandleRegistry&) = delete;

    // The first slot holding `object`, or null. Lock-free.
    RegistrySlot* findSlot(const void* object) const noexcept;

    // The first slot whose object lies `offset` bytes before `member` (the
    // address of a member object that serves as a handle), or null.
    // Lock-free; the caller checks the slot again under its lock.
    RegistrySlot* findSlotOfMember(const void* member, std::size_t offset) const noexcept;

    // Marks the first free slot, or a new one appended at the end, as
    // reserved (kReservedSlot) and returns it; null if a new slot cannot be
    // allocated. The caller takes the slot lock and then stores its object.
    RegistrySlot* reserveSlot() noexcept EXCLUDES(lock_);

    // Clears the first slot holding `object`.
    void releaseSlot(const void* object) noexcept EXCLUDES(lock_);

private:
    std::atomic<RegistrySlot*> head_{nullptr};
    // Serialises reservations, releases and appends.
    RecursiveLock lock_;
    RegistrySlot* tail_ GUARDED_BY(lock_) = nullptr;
};

} // namespace qz
