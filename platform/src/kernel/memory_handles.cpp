// Global and local memory behind handles. A handle is a slot number in its
// low bits and the slot's generation in its high bits: freeing a block bumps
// the generation, so an old handle never matches the slot's next block. A
// slot whose generation would wrap is retired instead of reused.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "live_counts.h"
#include "win/kernel.h"

namespace {

constexpr unsigned SLOT_BITS = 18;
constexpr std::uint32_t SLOT_MASK = (1u << SLOT_BITS) - 1;
constexpr std::uint32_t LAST_GENERATION = (1u << (32 - SLOT_BITS)) - 1;
// Fresh memory without GMEM_ZEROINIT is filled with this, so that reliance on
// zeroed memory shows.
constexpr unsigned char FRESH_FILL = 0xCD;

enum class Heap : unsigned char { Global, Local };

struct Slot {
    unsigned char* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t generation = 1;
    int lockCount = 0;
    Heap heap = Heap::Global;
    bool movable = false;
    bool live = false;
};

std::vector<Slot> slots;
std::vector<std::uint32_t> freeSlots;
int liveBlocks[2] = {0, 0};

std::uint32_t handleOf(std::uint32_t index) {
    return (slots[index].generation << SLOT_BITS) | (index + 1);
}

Slot* find(std::uint32_t handle, Heap heap) {
    const std::uint32_t index = (handle & SLOT_MASK);
    if (index == 0 || index > slots.size()) {
        return nullptr;
    }
    Slot& slot = slots[index - 1];
    if (!slot.live || slot.heap != heap || slot.generation != (handle >> SLOT_BITS)) {
        return nullptr;
    }
    return &slot;
}

std::uint32_t allocate(Heap heap, UINT flags, DWORD size, UINT movableFlag, UINT zeroFlag) {
    // One byte at least, so that even an empty block has an address to lock.
    const std::size_t bytes = size == 0 ? 1 : size;
    auto* data = static_cast<unsigned char*>((flags & zeroFlag) != 0 ? std::calloc(bytes, 1)
                                                                     : std::malloc(bytes));
    if (data == nullptr) {
        return 0;
    }
    if ((flags & zeroFlag) == 0) {
        std::memset(data, FRESH_FILL, bytes);
    }
    std::uint32_t index;
    if (!freeSlots.empty()) {
        index = freeSlots.back();
        freeSlots.pop_back();
    } else {
        if (slots.size() >= SLOT_MASK) {
            std::free(data);
            return 0;
        }
        index = static_cast<std::uint32_t>(slots.size());
        slots.emplace_back();
    }
    Slot& slot = slots[index];
    slot.data = data;
    slot.size = size;
    slot.lockCount = 0;
    slot.heap = heap;
    slot.movable = (flags & movableFlag) != 0;
    slot.live = true;
    ++liveBlocks[static_cast<int>(heap)];
    return handleOf(index);
}

void* lock(std::uint32_t handle, Heap heap) {
    Slot* slot = find(handle, heap);
    if (slot == nullptr) {
        return nullptr;
    }
#if defined(__SANITIZE_ADDRESS__)
    // Movable memory may move while unlocked: under the address sanitizer it
    // does, so that a pointer kept past its unlock is caught.
    if (slot->movable && slot->lockCount == 0) {
        const std::size_t bytes = slot->size == 0 ? 1 : slot->size;
        if (auto* moved = static_cast<unsigned char*>(std::malloc(bytes))) {
            std::memcpy(moved, slot->data, bytes);
            std::free(slot->data);
            slot->data = moved;
        }
    }
#endif
    ++slot->lockCount;
    return slot->data;
}

BOOL unlock(std::uint32_t handle, Heap heap) {
    Slot* slot = find(handle, heap);
    if (slot == nullptr || slot->lockCount == 0) {
        return FALSE;
    }
    --slot->lockCount;
    return slot->lockCount > 0 ? TRUE : FALSE;
}

std::uint32_t release(std::uint32_t handle, Heap heap) {
    Slot* slot = find(handle, heap);
    if (slot == nullptr) {
        return handle;
    }
    std::free(slot->data);
    slot->data = nullptr;
    slot->live = false;
    slot->lockCount = 0;
    --liveBlocks[static_cast<int>(heap)];
    const std::uint32_t index = (handle & SLOT_MASK) - 1;
    if (slot->generation < LAST_GENERATION) {
        ++slot->generation;
        freeSlots.push_back(index);
    }
    return 0;
}

} // namespace

HGLOBAL GlobalAlloc(UINT flags, DWORD size) {
    return allocate(Heap::Global, flags, size, GMEM_MOVEABLE, GMEM_ZEROINIT);
}

void* GlobalLock(HGLOBAL mem) {
    return lock(mem, Heap::Global);
}

BOOL GlobalUnlock(HGLOBAL mem) {
    return unlock(mem, Heap::Global);
}

HGLOBAL GlobalFree(HGLOBAL mem) {
    return release(mem, Heap::Global);
}

DWORD GlobalSize(HGLOBAL mem) {
    const Slot* slot = find(mem, Heap::Global);
    return slot == nullptr ? 0 : slot->size;
}

HLOCAL LocalAlloc(UINT flags, UINT size) {
    return allocate(Heap::Local, flags, size, LMEM_MOVEABLE, LMEM_ZEROINIT);
}

void* LocalLock(HLOCAL mem) {
    return lock(mem, Heap::Local);
}

BOOL LocalUnlock(HLOCAL mem) {
    return unlock(mem, Heap::Local);
}

HLOCAL LocalFree(HLOCAL mem) {
    return release(mem, Heap::Local);
}

int platform::kernel::liveGlobalBlockCount() {
    return liveBlocks[static_cast<int>(Heap::Global)];
}

int platform::kernel::liveLocalBlockCount() {
    return liveBlocks[static_cast<int>(Heap::Local)];
}
