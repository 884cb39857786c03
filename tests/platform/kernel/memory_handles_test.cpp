// Global and local memory handles: lock counts, sizes, and stale handles
// that never reach freed memory or a later block in the same slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "testing/core.h"
#include "win/kernel.h"

namespace {

using platform::test::liveGlobalBlocks;
using platform::test::liveLocalBlocks;

TEST(GlobalMemory, AllocLockUnlockFree) {
    const int before = liveGlobalBlocks();
    const HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 100);
    ASSERT_NE(mem, 0u);
    EXPECT_EQ(liveGlobalBlocks(), before + 1);
    EXPECT_EQ(GlobalSize(mem), 100u);
    auto* bytes = static_cast<unsigned char*>(GlobalLock(mem));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::count(bytes, bytes + 100, 0), 100);
    std::memset(bytes, 'x', 100);
    // The lock count: the second unlock ends it, a third has nothing to end.
    ASSERT_NE(GlobalLock(mem), nullptr);
    EXPECT_EQ(GlobalUnlock(mem), TRUE);
    EXPECT_EQ(GlobalUnlock(mem), FALSE);
    EXPECT_EQ(GlobalUnlock(mem), FALSE);
    // Contents survive an unlock and a new lock, wherever the block lies.
    bytes = static_cast<unsigned char*>(GlobalLock(mem));
    EXPECT_EQ(std::count(bytes, bytes + 100, 'x'), 100);
    GlobalUnlock(mem);
    EXPECT_EQ(GlobalFree(mem), 0u);
    EXPECT_EQ(liveGlobalBlocks(), before);
}

TEST(GlobalMemory, StaleHandlesAreRefused) {
    const HGLOBAL old = GlobalAlloc(GMEM_MOVEABLE, 16);
    ASSERT_EQ(GlobalFree(old), 0u);
    // The next block takes the freed slot; the old handle must not reach it.
    const HGLOBAL reused = GlobalAlloc(GMEM_MOVEABLE, 16);
    ASSERT_NE(reused, 0u);
    EXPECT_NE(reused, old);
    EXPECT_EQ(GlobalLock(old), nullptr);
    EXPECT_EQ(GlobalUnlock(old), FALSE);
    EXPECT_EQ(GlobalSize(old), 0u);
    EXPECT_EQ(GlobalFree(old), old);        // a second free fails ...
    EXPECT_NE(GlobalLock(reused), nullptr); // ... and leaves the new block alone
    GlobalUnlock(reused);
    EXPECT_EQ(GlobalSize(reused), 16u);
    EXPECT_EQ(GlobalFree(reused), 0u);
}

TEST(GlobalMemory, HandlesStayDistinctOverManyReuses) {
    std::set<HGLOBAL> seen;
    for (int i = 0; i < 5000; ++i) {
        const HGLOBAL mem = GlobalAlloc(GMEM_FIXED, 8);
        ASSERT_TRUE(seen.insert(mem).second) << "handle given twice: " << mem;
        GlobalFree(mem);
    }
    for (const HGLOBAL stale : seen) {
        ASSERT_EQ(GlobalLock(stale), nullptr);
    }
}

TEST(GlobalMemory, InvalidHandles) {
    for (const HGLOBAL bad : {0u, 1u, 0xFFFFFFFFu, 0x12345u}) {
        EXPECT_EQ(GlobalLock(bad), nullptr) << bad;
        EXPECT_EQ(GlobalSize(bad), 0u) << bad;
        EXPECT_EQ(GlobalFree(bad), bad) << bad;
    }
}

TEST(GlobalMemory, ZeroSizedBlockIsUsable) {
    const HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(mem, 0u);
    EXPECT_EQ(GlobalSize(mem), 0u);
    EXPECT_NE(GlobalLock(mem), nullptr);
    GlobalUnlock(mem);
    EXPECT_EQ(GlobalFree(mem), 0u);
}

// Freed blocks are made again into later ones: a block must start as a
// fresh one does whatever its memory held, zeroed only when asked, and take
// every byte asked for, across the sizes of blocks that are kept for reuse.
TEST(GlobalMemory, ABlockMadeFromAFreedOneStartsAsAFreshOne) {
    for (const DWORD size : {1u, 15u, 16u, 17u, 100u, 255u, 256u, 257u, 4096u}) {
        for (const UINT zero : {0u, static_cast<UINT>(GMEM_ZEROINIT)}) {
            // Freed full of ink, in a size that shares the later block's.
            for (const DWORD before : {size, size - size % 16 + 1}) {
                const HGLOBAL old = GlobalAlloc(GMEM_MOVEABLE, before);
                ASSERT_NE(old, 0u);
                std::memset(GlobalLock(old), 'x', before);
                GlobalUnlock(old);
                GlobalFree(old);
            }
            const HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | zero, size);
            ASSERT_NE(mem, 0u);
            EXPECT_EQ(GlobalSize(mem), size);
            auto* bytes = static_cast<unsigned char*>(GlobalLock(mem));
            if (zero != 0) {
                EXPECT_EQ(std::count(bytes, bytes + size, 0), size) << size;
            } else {
                EXPECT_EQ(std::count(bytes, bytes + size, 'x'), 0) << size;
            }
            std::memset(bytes, 'y', size);
            GlobalUnlock(mem);
            EXPECT_EQ(GlobalFree(mem), 0u);
        }
    }
}

TEST(LocalMemory, FixedBlockAndSeparateHeaps) {
    const int globals = liveGlobalBlocks();
    const int locals = liveLocalBlocks();
    const HLOCAL mem = LocalAlloc(LMEM_FIXED, 8);
    ASSERT_NE(mem, 0u);
    EXPECT_EQ(liveLocalBlocks(), locals + 1);
    EXPECT_EQ(liveGlobalBlocks(), globals);
    char* text = static_cast<char*>(LocalLock(mem));
    ASSERT_NE(text, nullptr);
    std::strcpy(text, "Vessaro");
    // A fixed block does not move: the pointer stays good without a lock.
    LocalUnlock(mem);
    EXPECT_EQ(LocalLock(mem), text);
    LocalUnlock(mem);
    // A local handle is no global one.
    EXPECT_EQ(GlobalLock(mem), nullptr);
    EXPECT_EQ(GlobalFree(mem), mem);
    EXPECT_STREQ(text, "Vessaro");
    EXPECT_EQ(LocalFree(mem), 0u);
    EXPECT_EQ(LocalLock(mem), nullptr);
    EXPECT_EQ(LocalFree(mem), mem);
    EXPECT_EQ(liveLocalBlocks(), locals);
}

TEST(LocalMemory, MovableBlockKeepsItsContents) {
    const HLOCAL mem = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, 4);
    auto* bytes = static_cast<unsigned char*>(LocalLock(mem));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[3], 0);
    bytes[0] = 42;
    LocalUnlock(mem);
    bytes = static_cast<unsigned char*>(LocalLock(mem));
    EXPECT_EQ(bytes[0], 42);
    LocalUnlock(mem);
    LocalFree(mem);
}

} // namespace
