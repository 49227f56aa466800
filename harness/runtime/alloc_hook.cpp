#include "harness/runtime/alloc_hook.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *block, size_t size);
void __real_free(void *block);
void *__wrap_malloc(size_t size);
void *__wrap_calloc(size_t count, size_t size);
void *__wrap_realloc(void *block, size_t size);
void __wrap_free(void *block);
}

namespace {

// The live blocks: an open-addressing table of addresses with linear probing,
// its slots obtained from the real allocator so that the hook never sees them.
struct slot {
    void *block;     // null: empty
    unsigned arming; // the arming it was obtained in
};

slot *slots = nullptr;
size_t capacity = 0; // a power of two
size_t used = 0;

// The first table lies in the program's zeroed data, not the heap: a short run
// allocates none, which in a sanitized build would map a size class of its own.
constexpr size_t FIRST_CAPACITY = 1024;
slot first_slots[FIRST_CAPACITY];

void release(slot *table)
{
    if (table == first_slots)
        // Cleared, so that LeakSanitizer's scan of the data takes no address here for a reference.
        std::memset(first_slots, 0, sizeof first_slots);
    else
        __real_free(table);
}

bool stopped = false;
size_t calls = 0;
size_t failing = 0;
unsigned arming = 0;
long live = 0;
size_t unknown = 0;

size_t home(const void *block)
{
    auto bits = reinterpret_cast<uintptr_t>(block);
    bits ^= bits >> 17;
    bits *= static_cast<uintptr_t>(0x9E3779B97F4A7C15ULL);
    return static_cast<size_t>(bits ^ (bits >> 29)) & (capacity - 1);
}

void place(void *block, unsigned when)
{
    size_t at = home(block);
    while (slots[at].block != nullptr)
        at = (at + 1) & (capacity - 1);
    slots[at] = {block, when};
}

// False when the table could not grow: the block then goes untracked.
bool make_room()
{
    if (2 * (used + 1) <= capacity)
        return true;
    const size_t old_capacity = capacity;
    slot *const old_slots = slots;
    if (capacity == 0) {
        slots = first_slots;
        capacity = FIRST_CAPACITY;
        return true;
    }
    const size_t new_capacity = 2 * capacity;
    auto *grown = static_cast<slot *>(__real_calloc(new_capacity, sizeof(slot)));
    if (grown == nullptr)
        return false;
    slots = grown;
    capacity = new_capacity;
    for (size_t i = 0; i < old_capacity; ++i) {
        if (old_slots[i].block != nullptr)
            place(old_slots[i].block, old_slots[i].arming);
    }
    release(old_slots);
    return true;
}

void remember(void *block)
{
    if (block == nullptr || !make_room())
        return;
    place(block, arming);
    ++used;
    ++live;
}

// The slot holding the block, or capacity when the hook never gave it (or it was released already).
size_t find(const void *block)
{
    if (capacity == 0)
        return 0;
    size_t at = home(block);
    while (slots[at].block != block) {
        if (slots[at].block == nullptr)
            return capacity;
        at = (at + 1) & (capacity - 1);
    }
    return at;
}

bool known(const void *block) { return find(block) != capacity; }

bool forget(void *block)
{
    const size_t at = find(block);
    if (at == capacity)
        return false;
    if (slots[at].arming == arming)
        --live;
    --used;
    // Backward-shift deletion: move up each later entry of the run that may sit in the gap.
    size_t gap = at;
    for (size_t next = (gap + 1) & (capacity - 1); slots[next].block != nullptr;
         next = (next + 1) & (capacity - 1)) {
        const size_t want = home(slots[next].block);
        const bool movable = gap <= next ? (want <= gap || want > next) : (want <= gap && want > next);
        if (movable) {
            slots[gap] = slots[next];
            gap = next;
        }
    }
    slots[gap] = {nullptr, 0};
    return true;
}

bool this_call_fails() { return ++calls == failing; }

} // namespace

void alloc_hook_arm(size_t failing_call)
{
    calls = 0;
    failing = failing_call;
    ++arming;
    live = 0;
    unknown = 0;
}

void alloc_hook_fail_next() { failing = calls + 1; }

size_t alloc_hook_calls() { return calls; }

long alloc_hook_live_blocks() { return live; }

size_t alloc_hook_unknown_releases() { return unknown; }

size_t alloc_hook_table_bytes() { return slots == first_slots ? 0 : capacity * sizeof(slot); }

void alloc_hook_stop()
{
    stopped = true;
    release(slots);
    slots = nullptr;
    capacity = 0;
    used = 0;
}

extern "C" void *__wrap_malloc(size_t size)
{
    if (stopped)
        return __real_malloc(size);
    if (this_call_fails())
        return nullptr;
    void *block = __real_malloc(size);
    remember(block);
    return block;
}

extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    if (stopped)
        return __real_calloc(count, size);
    if (this_call_fails())
        return nullptr;
    void *block = __real_calloc(count, size);
    remember(block);
    return block;
}

extern "C" void *__wrap_realloc(void *block, size_t size)
{
    if (stopped)
        return __real_realloc(block, size);
    if (block != nullptr && !known(block)) {
        ++unknown;
        return nullptr; // not a block of the real allocator's, or released already
    }
    if (this_call_fails())
        return nullptr; // the block stays as it was
    void *moved = __real_realloc(block, size);
    // A null result for size 0 released the block; for any other size it left it as it was.
    if (block != nullptr && (moved != nullptr || size == 0))
        forget(block);
    remember(moved);
    return moved;
}

extern "C" void __wrap_free(void *block)
{
    if (stopped || block == nullptr) {
        __real_free(block);
        return;
    }
    if (!forget(block)) {
        ++unknown;
        return; // released twice, or not a heap block: the real free would abort
    }
    __real_free(block);
}
