/*
 * Maps object addresses to slots in a linked list that is searched without a lock and changed
 * under the registry lock. A slot's object goes from null to kReservedSlot in reserveSlot, to the
 * address the caller stores, and back to null in releaseSlot. Slots are not unlinked or deleted
 * here, so a search can safely step through a slot that is being released, but its result may be
 * out of date by the time it is used.
 */
#include "entry/HandleRegistry.h"

#include <new>

namespace qz {

namespace {
char reservedMarker;
} // namespace

// A static's own address cannot equal that of another live object, so the marker cannot be
// mistaken for a registered one.
void* const kReservedSlot = &reservedMarker;

RegistrySlot* HandleRegistry::findSlot(const void* object) const noexcept
{
    if (object == nullptr || object == kReservedSlot)
        return nullptr;
    for (RegistrySlot* slot = head_.load(std::memory_order_acquire); slot != nullptr;
         slot = slot->next.load(std::memory_order_acquire)) {
        if (slot->object.load(std::memory_order_acquire) == object)
            return slot;
    }
    return nullptr;
}

RegistrySlot* HandleRegistry::findSlotOfMember(const void* member, std::size_t offset) const noexcept
{
    if (member == nullptr)
        return nullptr;
    const auto address = reinterpret_cast<uintptr_t>(member);
    for (RegistrySlot* slot = head_.load(std::memory_order_acquire); slot != nullptr;
         slot = slot->next.load(std::memory_order_acquire)) {
        void* object = slot->object.load(std::memory_order_acquire);
        // With offset 16, member 0x1010 matches object 0x1000. Null and the marker are skipped
        // first, because adding the offset to them could also give a matching address.
        if (object != nullptr && object != kReservedSlot && reinterpret_cast<uintptr_t>(object) + offset == address)
            return slot;
    }
    return nullptr;
}

RegistrySlot* HandleRegistry::reserveSlot() noexcept
{
    LockGuard guard(lock_);
    for (RegistrySlot* slot = head_.load(std::memory_order_relaxed); slot != nullptr;
         slot = slot->next.load(std::memory_order_relaxed)) {
        if (slot->object.load(std::memory_order_relaxed) == nullptr) {
            // A reused slot may still carry the abort request of its previous object.
            slot->guard.abortRequested.store(0);
            slot->object.store(kReservedSlot, std::memory_order_relaxed);
            return slot;
        }
    }
    RegistrySlot* slot = new (std::nothrow) RegistrySlot;
    if (slot == nullptr)
        return nullptr;
    slot->object.store(kReservedSlot, std::memory_order_relaxed);
    // Publish the fully built slot.
    if (tail_ == nullptr)
        head_.store(slot, std::memory_order_release);
    else
        tail_->next.store(slot, std::memory_order_release);
    tail_ = slot;
    return slot;
}

void HandleRegistry::releaseSlot(const void* object) noexcept
{
    LockGuard guard(lock_);
    for (RegistrySlot* slot = head_.load(std::memory_order_relaxed); slot != nullptr;
         slot = slot->next.load(std::memory_order_relaxed)) {
        if (slot->object.load(std::memory_order_relaxed) == object) {
            slot->object.store(nullptr, std::memory_order_release);
            return;
        }
    }
}

} // namespace qz
