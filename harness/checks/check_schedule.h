// How much the checks of a queue under test do on a long queue: the one rule that
// keeps a script of n commands from costing n times the queue's length in checks.
// Up to EXACT_CHECK_LENGTH queued elements every check runs after every command and
// print asks get for every index. Above it, the checks that walk the whole queue
// run after every erase, print and clear (which walk it themselves) and after every
// ceil(length / CHECK_WALKS_PER_LENGTH)-th other command; the checks that cost
// nothing per element run after every command. Print asks get for a sample of
// indices: PRINT_SAMPLES evenly spaced, the first and the last, and those on each
// side of 2^15 and 2^16, where a count or index of 16 bits turns.
#ifndef HARNESS_CHECKS_CHECK_SCHEDULE_H
#define HARNESS_CHECKS_CHECK_SCHEDULE_H

#include <cstdint>
#include <initializer_list>

constexpr int32_t EXACT_CHECK_LENGTH = 4096;
constexpr int64_t CHECK_WALKS_PER_LENGTH = 16;
constexpr int64_t PRINT_SAMPLES = 64;

// One run of commands' schedule; nothing here allocates.
class check_schedule {
public:
    void start() { until_walk_ = 0; }

    // Counts a command that begins on a queue of LENGTH elements; true when the
    // checks that walk the whole queue run after it. The count runs down from each
    // walk, so that a queue that grows with the commands is not walked in step.
    bool walks_due(int64_t length, bool command_walks)
    {
        const int64_t every = (length + CHECK_WALKS_PER_LENGTH - 1) / CHECK_WALKS_PER_LENGTH;
        if (length > EXACT_CHECK_LENGTH && !command_walks && --until_walk_ > 0)
            return false;
        until_walk_ = every;
        return true;
    }

private:
    int64_t until_walk_ = 0;
};

// Whether print asks get for INDEX of a queue of SIZE elements.
constexpr bool print_asks_get(int64_t index, int64_t size)
{
    if (size <= EXACT_CHECK_LENGTH || index == 0 || index == size - 1)
        return true;
    const int64_t stride = (size + PRINT_SAMPLES - 1) / PRINT_SAMPLES;
    if (index % stride == 0)
        return true;
    for (const int64_t turn : {int64_t{1} << 15, int64_t{1} << 16})
        if (index >= turn - 2 && index <= turn + 1)
            return true;
    return false;
}

#endif
