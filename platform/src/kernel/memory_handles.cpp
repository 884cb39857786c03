// Global and local memory behind handles. A handle is a slot number in its
// low bits and the slot's generation in its high bits: freeing a block bumps
// the generation, so an old handle never matches the slot's next block. A
// slot whose generation would wrap is retired instead of reused.
#include <array>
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

// Small freed blocks are kept for the next blocks of their size: a rebuild
// frees the folder's list block by block and makes it again, which the C
// heap's own caches hold too few of (a fifth of a rebuild's instructions
// over 1,120 lines went to malloc and free). Off under the address
// sanitizer, which must see every block freed.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t POOL_KEPT = 0;
#else
constexpr std::size_t POOL_KEPT = 4096; // blocks, of every size together
#endif
// Classes of the sizes the C heap gives a block anyway (16 k + 8 usable
// bytes on 64-bit glibc), so that a kept block costs no more than a new one.
constexpr std::size_t POOL_GRAIN = 16;
constexpr std::size_t POOL_SMALLEST = 24;
constexpr std::size_t POOL_CLASSES = 16; // up to 264 bytes
using KeptBlocks = std::array<std::vector<unsigned char*>, POOL_CLASSES>;
std::size_t pooled = 0;

// Made at first use and never destroyed: a block allocated by a static
// constructor, or freed by a static destructor at exit, still finds it whole.
KeptBlocks& pool() {
    static auto* const kept = new KeptBlocks();
    return *kept;
}

// The pool's size class of a block, or -1 for one too large to keep.
int poolClass(std::size_t bytes) {
    if (POOL_KEPT == 0) {
        return -1;
    }
    const std::size_t sizeClass =
        bytes <= POOL_SMALLEST ? 0 : (bytes - POOL_SMALLEST + POOL_GRAIN - 1) / POOL_GRAIN;
    return sizeClass < POOL_CLASSES ? static_cast<int>(sizeClass) : -1;
}

std::size_t classBytes(int sizeClass) {
    return POOL_SMALLEST + static_cast<std::size_t>(sizeClass) * POOL_GRAIN;
}

// A block that starts as a fresh one does, whatever it held before: zeroed
// when asked, else the fresh fill.
unsigned char* takeBlock(std::size_t bytes, bool zeroed) {
    const int sizeClass = poolClass(bytes);
    if (sizeClass < 0 && zeroed) {
        return static_cast<unsigned char*>(std::calloc(bytes, 1));
    }
    unsigned char* data = nullptr;
    if (sizeClass < 0) {
        data = static_cast<unsigned char*>(std::malloc(bytes));
    } else if (auto& kept = pool()[static_cast<std::size_t>(sizeClass)]; !kept.empty()) {
        data = kept.back();
        kept.pop_back();
        --pooled;
    } else {
        // The whole class's size, so that the block may serve any of it later.
        data = static_cast<unsigned char*>(std::malloc(classBytes(sizeClass)));
    }
    if (data != nullptr) {
        std::memset(data, zeroed ? 0 : FRESH_FILL, bytes);
    }
    return data;
}

void giveBack(unsigned char* data, std::size_t bytes) {
    const int sizeClass = poolClass(bytes);
    if (sizeClass < 0 || pooled >= POOL_KEPT) {
        std::free(data);
        return;
    }
    pool()[static_cast<std::size_t>(sizeClass)].push_back(data);
    ++pooled;
}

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
    unsigned char* data = takeBlock(bytes, (flags & zeroFlag) != 0);
    if (data == nullptr) {
        return 0;
    }
    std::uint32_t index;
    if (!freeSlots.empty()) {
        index = freeSlots.back();
        freeSlots.pop_back();
    } else {
        if (slots.size() >= SLOT_MASK) {
            giveBack(data, bytes);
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
    giveBack(slot->data, slot->size == 0 ? 1 : slot->size);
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

void platform::kernel::dropKeptBlocks() {
    for (auto& kept : pool()) {
        for (unsigned char* data : kept) {
            std::free(data);
        }
        kept.clear();
        kept.shrink_to_fit();
    }
    pooled = 0;
}

int platform::kernel::liveGlobalBlockCount() {
    return liveBlocks[static_cast<int>(Heap::Global)];
}

int platform::kernel::liveLocalBlockCount() {
    return liveBlocks[static_cast<int>(Heap::Local)];
}
