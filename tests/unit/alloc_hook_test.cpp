// The allocation hook's bookkeeping of malloc, calloc, realloc and free, seen
// from code linked with it (calls from this file are wrapped too).
#include "harness/runtime/alloc_hook.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Called through these, so that the compiler neither leaves out a call whose
// block goes unused nor takes the deliberate misuse below for a mistake; the
// calls still reach the hook.
void *(*volatile allocate)(size_t) = std::malloc;
void *(*volatile zeroed)(size_t, size_t) = std::calloc;
void *(*volatile resize)(void *, size_t) = std::realloc;
void (*volatile release)(void *) = std::free;

class AllocHook : public ::testing::Test {
protected:
    void SetUp() override { alloc_hook_arm(0); }
};

TEST_F(AllocHook, EveryAllocatorCountsItsBlockUntilReleased)
{
    void *from_malloc = allocate(8);
    void *from_calloc = zeroed(2, 8);
    void *from_realloc = resize(nullptr, 8);
    EXPECT_EQ(alloc_hook_calls(), 3U);
    EXPECT_EQ(alloc_hook_live_blocks(), 3);
    release(from_malloc);
    release(from_calloc);
    release(from_realloc);
    EXPECT_EQ(alloc_hook_live_blocks(), 0);
    EXPECT_EQ(alloc_hook_unknown_releases(), 0U);
}

TEST_F(AllocHook, ReallocMovesTheBlockItGave)
{
    void *block = allocate(8);
    void *grown = resize(block, 1 << 20);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(alloc_hook_live_blocks(), 1);
    release(grown);
    EXPECT_EQ(alloc_hook_live_blocks(), 0);
    EXPECT_EQ(alloc_hook_unknown_releases(), 0U);
}

TEST_F(AllocHook, AFailedReallocLeavesTheBlockAsItWas)
{
    void *block = allocate(8);
    alloc_hook_fail_next();
    EXPECT_EQ(resize(block, 64), nullptr);
    EXPECT_EQ(alloc_hook_live_blocks(), 1);
    release(block);
    EXPECT_EQ(alloc_hook_live_blocks(), 0);
    EXPECT_EQ(alloc_hook_unknown_releases(), 0U);
}

TEST_F(AllocHook, TheArmedCallFailsWhicheverAllocatorMakesIt)
{
    alloc_hook_arm(2);
    void *first = allocate(8);
    EXPECT_EQ(zeroed(1, 8), nullptr);
    void *third = zeroed(1, 8);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(alloc_hook_calls(), 3U);
    EXPECT_EQ(alloc_hook_live_blocks(), 2);
    release(first);
    release(third);
}

TEST_F(AllocHook, AReleaseOfABlockItNeverGaveIsNamedNotCounted)
{
    void *block = allocate(8);
    release(block);
    release(block); // released twice: the hook keeps it from the real free
    int on_the_stack = 0;
    release(&on_the_stack);
    EXPECT_EQ(alloc_hook_unknown_releases(), 2U);
    EXPECT_EQ(alloc_hook_live_blocks(), 0);
}

TEST_F(AllocHook, BlocksFromBeforeArmingAreKnownButNotCounted)
{
    void *earlier = allocate(8);
    alloc_hook_arm(0);
    release(earlier);
    EXPECT_EQ(alloc_hook_live_blocks(), 0);
    EXPECT_EQ(alloc_hook_unknown_releases(), 0U);
}

TEST_F(AllocHook, ThousandsOfBlocksAreTrackedThroughTheTableGrowing)
{
    std::vector<void *> blocks;
    for (int i = 0; i < 5000; ++i)
        blocks.push_back(allocate(4));
    EXPECT_EQ(alloc_hook_live_blocks(), 5000);
    for (size_t i = 0; i < blocks.size(); i += 2)
        release(blocks[i]);
    for (size_t i = 1; i < blocks.size(); i += 2)
        release(blocks[i]);
    EXPECT_EQ(alloc_hook_live_blocks(), 0);
    EXPECT_EQ(alloc_hook_unknown_releases(), 0U);
}

} // namespace
